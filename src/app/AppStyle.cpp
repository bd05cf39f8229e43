/*
 * Registers the compiled-in resources, then reads style sheets from them and builds the icons.
 * ApplyStyle and ApplicationIcon each register first, so callers need no set order, and
 * StoppedIcon gets this through ApplicationIcon. When no SVG icon can be had, PaintIcon draws the
 * design at each size in kIconSizes; StoppedIcon greys whichever icon results.
 */
#include "app/AppStyle.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/ErrorBox.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitVelanoxResources() {
  Q_INIT_RESOURCE(velanox);
}

namespace app {

namespace {

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};  // pixels
constexpr qreal kArtworkSize = 64.0;  // the SVG's view box, in its units

// The SVG design, drawn on a 64 x 64 canvas scaled to `size`.
QPixmap PaintIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // From here on coordinates and pen widths are in artwork units: at size 16 the factor is 0.25,
  // so the 2-unit outline comes out half a pixel wide.
  painter.scale(size / kArtworkSize, size / kArtworkSize);

  QLinearGradient tile(0, 4, 0, 60);
  tile.setColorAt(0, QColor(0x2b, 0x34, 0x40));
  tile.setColorAt(1, QColor(0x15, 0x1a, 0x21));
  painter.setPen(QPen(QColor(0x0f, 0x13, 0x18), 2));
  painter.setBrush(tile);
  painter.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(0x3f, 0xb8, 0xaf), 2.5));
  painter.drawEllipse(QPointF(32, 32), 18, 18);
  painter.drawEllipse(QPointF(32, 32), 8, 18);
  painter.drawLine(QPointF(14, 32), QPointF(50, 32));

  QPen chevron(QColor(0xf5, 0xa6, 0x23), 6);
  chevron.setCapStyle(Qt::RoundCap);
  chevron.setJoinStyle(Qt::RoundJoin);
  painter.setPen(chevron);
  const QPointF points[] = {{20, 20}, {32, 46}, {44, 20}};
  painter.drawPolyline(points, 3);
  return pixmap;
}

}  // namespace

void EnsureResources() {
  // The comma expression makes registration part of the static's initialisation, so it runs on the
  // first call and later calls skip it.
  static const bool registered = (InitVelanoxResources(), true);
  (void)registered;
}

QString StyleResourcePath(const QString& name) {
  return QStringLiteral(":/velanox/styles/") + name + QStringLiteral(".qss");
}

bool ApplyStyle(QApplication& application, const QString& name, const QString& errorTitle) {
  EnsureResources();
  QFile sheet(StyleResourcePath(name));
  if (!sheet.open(QIODevice::ReadOnly)) {
    ShowErrorBox(nullptr, errorTitle,
                 QStringLiteral("Style '") + name + QStringLiteral("' non trouvé"));
    return false;
  }
  application.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  return true;
}

QIcon ApplicationIcon() {
  EnsureResources();
  // Qt reads SVG through a plugin that may be absent at run time, hence the question before the
  // file is used.
  if (QImageReader::supportedImageFormats().contains("svg")) {
    QIcon icon(QStringLiteral(":/velanox/icons/velanox.svg"));
    if (!icon.isNull()) return icon;
  }
  QIcon icon;
  for (const int size : kIconSizes) icon.addPixmap(PaintIcon(size));
  return icon;
}

QIcon StoppedIcon() {
  const QIcon serving = ApplicationIcon();
  QIcon icon;
  for (const int size : kIconSizes) {
    // The loop below needs this format: 32-bit pixels that match QRgb, with colour not
    // premultiplied, so that alpha can be halved without touching the grey.
    QImage image = serving.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int grey = qGray(line[x]);
        // The painted chevron's opaque (245, 166, 35) becomes grey 172 with alpha 127; fully
        // transparent pixels stay transparent.
        line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) / 2);
      }
    }
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace app
