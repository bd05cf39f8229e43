/*
 * Lays out a column of address rows, with a fingerprint label beneath it and a QR code to its
 * right. The constructor makes the outer widgets once, while ShowAddresses deletes and rebuilds
 * everything inside FList at each call. The password state is therefore kept in a field as well as
 * on its label, so it can be set before or after the addresses and outlives a rebuild. The
 * fingerprint label sits outside FList and is not touched by one.
 */
#include "app/AddressPanel.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/QrCode.h"

namespace app {

AddressPanel::AddressPanel(QWidget* parent)
    : QWidget(parent),
      FRows(nullptr),
      FQrCode(new QLabel(this)),
      FList(new QWidget(this)),
      FFingerprint(new QLabel(this)) {
  setObjectName(QStringLiteral("AddressPanel"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // FRows is declared before FList, so it is initialised while FList does not exist yet; it starts
  // null and the grid is made here, as FList's layout.
  FRows = new QGridLayout(FList);
  FRows->setContentsMargins(0, 0, 0, 0);
  FRows->setVerticalSpacing(2);
  auto* column = new QVBoxLayout();
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(FList);
  FFingerprint->setObjectName(QStringLiteral("CertificateFingerprint"));
  FFingerprint->setWordWrap(true);
  FFingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FFingerprint->setToolTip(
      QStringLiteral("Le navigateur du téléphone montre cette empreinte pour le certificat "
                     "du site : elle doit être la même."));
  FFingerprint->hide();
  column->addWidget(FFingerprint);
  column->addStretch(1);
  layout->addLayout(column, 1);
  FQrCode->setObjectName(QStringLiteral("QrCode"));
  FQrCode->setToolTip(QStringLiteral("À lire avec un téléphone du même réseau"));
  layout->addWidget(FQrCode, 0, Qt::AlignTop);
}

void AddressPanel::ShowAddresses(const QStringList& addresses, const QString& phoneAddress,
                                 bool network) {
  FAddresses = addresses;
  // Only direct children are listed because deleting one also deletes what it contains: a
  // recursive list would still hold the heading's labels after the heading had gone.
  // FPasswordNotice points to a deleted label from here until it is assigned again below.
  for (QWidget* old : FList->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete old;

  // The caption, with beside it whether a password is asked.
  auto* heading = new QWidget(FList);
  auto* headingRow = new QHBoxLayout(heading);
  headingRow->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QLabel(QStringLiteral("Servi à\u00A0:"), heading);
  caption->setFont(font());
  headingRow->addWidget(caption);
  FPasswordNotice = new QLabel(QStringLiteral("protégé par mot de passe"), heading);
  FPasswordNotice->setObjectName(QStringLiteral("PasswordNotice"));
  FPasswordNotice->setFont(font());
  FPasswordNotice->setToolTip(
      QStringLiteral("Chaque visiteur doit donner le mot de passe (réglage «\u00A0Mot de "
                     "passe\u00A0»)."));
  FPasswordNotice->setStyleSheet(QStringLiteral("color:#3fb8af"));
  FPasswordNotice->setVisible(FPasswordProtected);
  headingRow->addWidget(FPasswordNotice);
  headingRow->addStretch(1);
  FRows->addWidget(heading, 0, 0);
  auto* reach = new QLabel(network ? QStringLiteral("ouvert au réseau local")
                                   : QStringLiteral("cet ordinateur seulement"),
                           FList);
  reach->setObjectName(QStringLiteral("ReachNotice"));
  reach->setFont(font());
  reach->setToolTip(network ? QStringLiteral("Les autres appareils du réseau (téléphones, "
                                             "ordinateurs) peuvent ouvrir le site. Réglage "
                                             "«\u00A0Accès\u00A0» pour le réserver à cet "
                                             "ordinateur.")
                            : QStringLiteral("Aucun autre appareil ne peut ouvrir le site."));
  reach->setStyleSheet(network ? QStringLiteral("color:#f5a623") : QString());
  FRows->addWidget(reach, 0, 1);
  for (int i = 0; i < addresses.size(); ++i) {
    const QString& address = addresses[i];
    const QString number = QString::number(i + 1);
    // The address is escaped since it lands in HTML, and the single arg() fills both %1 places,
    // the target and the visible text.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:#3fb8af\">%1</a>")
                                .arg(address.toHtmlEscaped()),
                            FList);
    link->setObjectName(QStringLiteral("AddressLink") + number);
    link->setFont(font());
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(link, &QLabel::linkActivated, this,
            [](const QString& target) { (void)QDesktopServices::openUrl(QUrl(target)); });
    auto* copy = new QToolButton(FList);
    copy->setObjectName(QStringLiteral("CopyButton") + number);
    copy->setFont(font());
    copy->setText(QStringLiteral("Copier"));
    copy->setToolTip(QStringLiteral("Copier l'adresse ") + address);
    // The lambda holds its own copy of the address, as the caller's list may be gone when the
    // click comes.
    connect(copy, &QToolButton::clicked, this, [address, copy] {
      QGuiApplication::clipboard()->setText(address);
      // Said on the button for a moment: the clipboard shows nothing.
      copy->setText(QStringLiteral("Copié"));
      // The button is the timer's context object, so if ShowAddresses deletes it before the 1500
      // ms are up, the pending call is dropped instead of reaching a dead widget.
      QTimer::singleShot(kCopiedFeedback, copy,
                         [copy] { copy->setText(QStringLiteral("Copier")); });
    });
    // Row 0 holds the heading, so the first address (i = 0) goes in row 1, matching its name
    // "AddressLink1".
    FRows->addWidget(link, i + 1, 0);
    FRows->addWidget(copy, i + 1, 1);
  }
  FRows->setColumnStretch(0, 1);

  const QImage code = QrCodeImage(phoneAddress, kQrModulePixels);
  FQrCode->setPixmap(QPixmap::fromImage(code));
  FQrCode->setVisible(!code.isNull());
}

void AddressPanel::SetPasswordProtected(bool passwordProtected) {
  FPasswordProtected = passwordProtected;
  // The label does not exist before the first ShowAddresses, which then reads the field stored
  // above.
  if (FPasswordNotice != nullptr) FPasswordNotice->setVisible(passwordProtected);
}

void AddressPanel::ShowFingerprint(const QString& fingerprint) {
  FFingerprint->setText(QStringLiteral("Empreinte SHA-256 du certificat HTTPS : ") + fingerprint);
  FFingerprint->setFont(font());
  // Judged by the argument, as the label's text is never empty: it has its prefix even without a
  // fingerprint.
  FFingerprint->setVisible(!fingerprint.isEmpty());
}

}  // namespace app
