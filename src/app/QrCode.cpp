/*
 * Encodes text with libqrencode and paints each dark module as a black square on a white image.
 */
#include "app/QrCode.h"

#include <qrencode.h>

#include <QPainter>
#include <memory>

namespace app {

QImage QrCodeImage(const QString& text, int modulePixels) {
  if (text.isEmpty() || modulePixels < 1) return QImage();
  const QByteArray utf8 = text.toUtf8();
  // Version 0 lets the library pick the smallest size that fits. The pointer frees the code on
  // each return.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code) return QImage();

  // A code 21 modules wide becomes 29 with both margins, so 116 pixels at 4 per module.
  const int modules = code->width + 2 * kQrQuietZone;
  QImage image(modules * modulePixels, modules * modulePixels, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Bit 0 of each byte tells a dark module.
      if ((code->data[y * code->width + x] & 1) == 0) continue;
      painter.fillRect((x + kQrQuietZone) * modulePixels, (y + kQrQuietZone) * modulePixels,
                       modulePixels, modulePixels, Qt::black);
    }
  }
  return image;
}

}  // namespace app
