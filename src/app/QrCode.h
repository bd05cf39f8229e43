// A QR code drawn by Qt from libqrencode's modules. Main thread (QImage is
// fine on any thread, but the window is its only user).
#pragma once

#include <QImage>
#include <QString>

namespace app {

// The quiet zone around a code, in modules, as readers expect it.
inline constexpr int kQrQuietZone = 4;

// `text` (UTF-8) as a QR code at error correction level M: black modules of
// `modulePixels` x `modulePixels` on white, with the quiet zone. A null
// image when the text is empty or too long for a code.
QImage QrCodeImage(const QString& text, int modulePixels);

}  // namespace app
