// The line under the fields that says where the site is served while it is:
// each address as a link (opened through the desktop) with a button that
// copies it, and a QR code of the address a phone on the network would
// open.
//
// Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QGridLayout;
class QLabel;

namespace app {

class AddressPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kQrModulePixels = 3;  // pixels per module of the QR code
  // How long a copy button says "Copié" after a click.
  static constexpr int kCopiedFeedback = 1500;  // milliseconds

  explicit AddressPanel(QWidget* parent = nullptr);

  // Shows `addresses` in order, the links named "AddressLink<n>" and their
  // copy buttons "CopyButton<n>" (n from 1), and the QR code of
  // `phoneAddress` ("QrCode"; hidden when empty), with beside the caption
  // who may connect ("ReachNotice": the local network when `network`, else
  // this computer only). Replaces what was shown.
  void ShowAddresses(const QStringList& addresses, const QString& phoneAddress, bool network);
  // Shows under the addresses the HTTPS certificate's SHA-256 fingerprint
  // ("CertificateFingerprint", selectable, so that a phone user can compare
  // it with the one the browser shows); hidden when empty.
  void ShowFingerprint(const QString& fingerprint);
  const QStringList& Addresses() const { return FAddresses; }
  // Whether the caption says the site asks for a password
  // ("PasswordNotice": "protégé par mot de passe"); kept for the next
  // ShowAddresses too.
  void SetPasswordProtected(bool passwordProtected);
  QLabel* QrCode() const { return FQrCode; }

 private:
  QStringList FAddresses;
  QGridLayout* FRows;                 // the links and buttons; owned by this widget's layout
  QLabel* FQrCode;                    // child widget
  QWidget* FList;                     // child widget holding FRows
  QLabel* FPasswordNotice = nullptr;  // child of FList, made by ShowAddresses
  bool FPasswordProtected = false;
  QLabel* FFingerprint;  // child widget under FList
};

}  // namespace app
