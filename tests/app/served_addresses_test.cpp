/*
 * Checks the addresses offered for a port and a list of machine addresses, and the QR code images
 * made from such addresses. The address cases go through both ServedAddresses and AddressForPhone,
 * so one input fixes the list shown and the single address meant for a phone. The QR tests read
 * the image back module by module through Dark, which must be given the same pixel size as the
 * drawing call.
 */
#include "app/ServedAddresses.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <string>
#include <vector>

#include "app/QrCode.h"

namespace {

using site::MachineAddress;

TEST(ServedAddresses, LocalFirstThenTheMachinesAddressesIPv4First) {
  struct Case {
    const char* name;
    std::vector<MachineAddress> machine;
    std::vector<String> want;
    // Empty when the list holds no network address. Otherwise it is the second entry of want here,
    // since localhost on a phone means the phone itself.
    String phone;
  };
  // The link-local block fe80::/10 runs from fe80 to febf, so FEB0::2 belongs to it too, in
  // capitals. IPv6 hosts take brackets to keep their colons apart from the port's.
  const Case cases[] = {
      {"no network", {}, {u"http://localhost:8090/"}, u""},
      {"one IPv4",
       {{u"192.168.1.20", false}},
       {u"http://localhost:8090/", u"http://192.168.1.20:8090/"},
       u"http://192.168.1.20:8090/"},
      {"IPv4 and IPv6, link-local left out",
       {{u"192.168.1.20", false},
        {u"10.0.0.7", false},
        {u"2001:db8::5", true},
        {u"fe80::1", true},
        {u"FEB0::2", true}},
       {u"http://localhost:8090/", u"http://192.168.1.20:8090/", u"http://10.0.0.7:8090/",
        u"http://[2001:db8::5]:8090/"},
       u"http://192.168.1.20:8090/"},
      {"IPv6 only",
       {{u"fe80::1", true}, {u"2001:db8::5", true}},
       {u"http://localhost:8090/", u"http://[2001:db8::5]:8090/"},
       u"http://[2001:db8::5]:8090/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::ServedAddresses(8090, c.machine), c.want);
    EXPECT_EQ(app::AddressForPhone(8090, c.machine), c.phone);
  }
  EXPECT_EQ(app::LocalSiteAddress(41234), u"http://localhost:41234/");
}

// Whether the module at (column, row) of the code, quiet zone included, is dark.
bool Dark(const QImage& image, int column, int row, int modulePixels) {
  // Samples the middle of the module: at 3 pixels, column 4 covers pixels 12 to 14 and pixel 13 is
  // read.
  return image.pixelColor(column * modulePixels + modulePixels / 2,
                          row * modulePixels + modulePixels / 2) == QColor(Qt::black);
}

TEST(QrCode, ModulesWithFinderPatternsInThreeCornersAndAQuietZone) {
  constexpr int kPixels = 3;
  const QImage image = app::QrCodeImage(QStringLiteral("http://192.168.1.20:8090/"), kPixels);
  ASSERT_FALSE(image.isNull());
  ASSERT_EQ(image.width(), image.height());
  ASSERT_EQ(image.width() % kPixels, 0);
  const int modules = image.width() / kPixels;
  const int width = modules - 2 * app::kQrQuietZone;
  // A version's width is 17 + 4 x version modules.
  EXPECT_EQ((width - 17) % 4, 0);
  const int q = app::kQrQuietZone;
  struct Corner {
    const char* name;
    int column, row;  // the finder pattern's top-left module
  };
  // A finder pattern is 7 modules wide, so the far ones start at q + width - 7. The fourth corner
  // has none.
  const Corner corners[] = {
      {"top left", q, q}, {"top right", q + width - 7, q}, {"bottom left", q, q + width - 7}};
  for (const Corner& c : corners) {
    SCOPED_TRACE(c.name);
    // Dark ring, light ring, dark 3 x 3 centre.
    EXPECT_TRUE(Dark(image, c.column, c.row, kPixels));
    EXPECT_TRUE(Dark(image, c.column + 6, c.row + 6, kPixels));
    EXPECT_FALSE(Dark(image, c.column + 1, c.row + 1, kPixels));
    EXPECT_FALSE(Dark(image, c.column + 5, c.row + 1, kPixels));
    EXPECT_TRUE(Dark(image, c.column + 2, c.row + 2, kPixels));
    EXPECT_TRUE(Dark(image, c.column + 3, c.row + 3, kPixels));
  }
  // The quiet zone is white all round.
  for (int i = 0; i < modules; ++i) {
    EXPECT_FALSE(Dark(image, i, 0, kPixels));
    EXPECT_FALSE(Dark(image, 0, i, kPixels));
    EXPECT_FALSE(Dark(image, i, modules - 1, kPixels));
    EXPECT_FALSE(Dark(image, modules - 1, i, kPixels));
  }
}

TEST(QrCode, LongerTextsNeedLargerCodesAndNothingGivesNoCode) {
  // At one pixel per module the image width is the module count, so comparing widths compares code
  // sizes.
  const QImage small = app::QrCodeImage(QStringLiteral("http://10.0.0.1:80/"), 1);
  const QImage large =
      app::QrCodeImage(QStringLiteral("http://[2001:db8:1234:5678:9abc:def0:1234:5678]:65535/"), 1);
  ASSERT_FALSE(small.isNull());
  ASSERT_FALSE(large.isNull());
  EXPECT_GT(large.width(), small.width());
  EXPECT_TRUE(app::QrCodeImage(QString(), 3).isNull());
  EXPECT_TRUE(app::QrCodeImage(QString(8000, QLatin1Char('x')), 3).isNull());  // beyond version 40
}

}  // namespace
