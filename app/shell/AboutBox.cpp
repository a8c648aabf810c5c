/*
 * Builds the About dialog from the product's identity and offers its texts to the clipboard. The
 * constructor creates labels with numbers as object names, passes the dialog to lokyra_dialog and
 * then sets the texts; Text finds a label again by its number. TheUpdateLink is asked for a ready
 * version while the dialog is built, which decides whether the upgrade button shows, and for its
 * action at the click. Ctrl+C reaches CopyText through the dialog's key handler or through an
 * event filter on its children.
 */
#include "app/shell/AboutBox.h"

#include <QKeyEvent>
#include <QTextDocumentFragment>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/BuildStamp.h"
#include "app/shell/PelUpdate.h"
#include "app/view/DibFunctions.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// The comparison is case-sensitive; other values give an empty text, so a name without a mark is
// joined without a gap.
QString Mark(const QString& tmr) {
  if (tmr == "r") return LoText("ids_rchar");
  if (tmr == "tm") return LoText("ids_tmchar");
  return QString();
}

QLabel* Line(QWidget* parent, QVBoxLayout* box, int id) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::number(id));
  box->addWidget(l);
  return l;
}

}  // namespace

UpdateLink& TheUpdateLink() {
  // One link for the whole program, returned by reference so that its functions can be replaced. A
  // replaced readyVersion has to be in place before the dialog is built.
  static UpdateLink link{[] {
                           PelUpdateRecord r;
                           pelupdate_query(&r);
                           return QString::fromUtf16(r.version);
                         },
                         [] { pelupdate_execute(); }};
  return link;
}

CAboutDlg::CAboutDlg(const AboutInfo& info, QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_ABOUTBOX");
  auto* box = new QVBoxLayout(this);
  QLabel* product = Line(this, box, 1141);
  QLabel* version = Line(this, box, 1192);
  QLabel* compatible = Line(this, box, 1202);
  QLabel* build = Line(this, box, 1177);
  QLabel* notice = Line(this, box, 1182);
  auto* contacts = new QWidget(this);
  auto* contactBox = new QVBoxLayout(contacts);
  contactBox->setContentsMargins(0, 0, 0, 0);
  QLabel* tel = Line(contacts, contactBox, 1055);
  QLabel* email = Line(contacts, contactBox, 1327);
  box->addWidget(contacts);
  QLabel* link = Line(this, box, 1138);
  link->setOpenExternalLinks(true);
  link->setTextInteractionFlags(Qt::TextBrowserInteraction);
  upgrade_ = new QPushButton("Software upgrade", this);
  upgrade_->setObjectName("1092");
  box->addWidget(upgrade_);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  box->addWidget(ok);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  // Runs once the children have their object names, and before the texts below are set, so those
  // are the ones that remain.
  lokyra_dialog(this, "IDD_ABOUTBOX");

  const Identity& id = info.identity;
  build->setText(QString("%1: %2 %3").arg(LoText("ids_built"), QString(BuildDateText()).simplified(), BuildTimeText()));
  // A display name is taken as it is, without marks. Otherwise the company is left out when one
  // name contains the other: company "Foo" with product "Foo View" gives "Foo View", not "Foo Foo
  // View". An empty company also takes this branch, since a string contains the empty one.
  if (!id.productDisplay.isEmpty()) product->setText(id.productDisplay);
  else if (id.product.contains(id.company) || id.company.contains(id.product))
    product->setText(id.product + Mark(id.appTmr));
  else product->setText(QString("%1%2 %3%4").arg(id.company, Mark(id.companyTmr), id.product, Mark(id.appTmr)));

  const LokyraLanguage* lang = lokyra_current();
  const bool japanese = lang && lang->code && QString::fromUtf16(lang->code) == "ja";
  const QString about = LoText("ids_about");
  QStringList title;
  if (info.showAppDisplayOnMainWindow && !id.productDisplay.isEmpty()) title = {id.productDisplay};
  else if (info.showCompanyOnMainWindow) title = {id.company, id.product};
  else title = {id.product};
  // Japanese puts the about word after the names; other languages put it first, as in "About Foo
  // View".
  if (japanese) title.append(about);
  else title.prepend(about);
  setWindowTitle(title.join(' '));

  // A "0" in either field hides the link. Texts from the identity are escaped, so that characters
  // such as & or < do not act as markup in the label.
  if (id.display == "0" || id.url == "0") {
    link->hide();
  } else if (id.url.isEmpty()) {
    link->setText(id.display.toHtmlEscaped());
  } else if (!id.display.isEmpty()) {
    link->setText(QString("<a href=\"%1\">%2</a>").arg(id.url.toHtmlEscaped(), id.display.toHtmlEscaped()));
  }
  link->adjustSize();

#if defined(__x86_64__)
  const char* arch = "x86-64";
#elif defined(__aarch64__)
  const char* arch = "arm64";
#else
  const char* arch = "unknown";
#endif
  version->setText(QString("%1: %2, %3").arg(LoText("ids_version"), arch, id.version));
  compatible->setText(QString("%1: Debian GNU/Linux 12 and later").arg(LoText("ids_compatible")));
  notice->setText(QString("Copyright \u00A9 %1. All rights reserved.").arg(id.company));

  // The contact lines appear as a pair: a phone number without an e-mail address, or the reverse,
  // hides both.
  if (!id.tel.isEmpty() && !id.email.isEmpty()) {
    tel->setText(QString("%1: %2").arg(LoText("ids_tel"), id.tel));
    email->setText(QString("%1: %2").arg(LoText("ids_email"), id.email));
  } else {
    // The lines' space goes with them: the link moves up and the box gets shorter.
    contacts->hide();
  }

  const UpdateLink& update = TheUpdateLink();
  upgrade_->setVisible(update.readyVersion && !update.readyVersion().isEmpty());
  // The link is looked up at the click and not captured, so an action replaced after the dialog
  // was built is the one that runs.
  connect(upgrade_, &QPushButton::clicked, this, [] {
    if (TheUpdateLink().execute) TheUpdateLink().execute();
  });
  // A child with the focus, such as the selectable link label, can handle Ctrl+C itself before the
  // dialog sees it. The filters go in after the last child is created, since findChildren returns
  // just those that exist.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  adjustSize();
}

QLabel* CAboutDlg::Text(int id) const { return findChild<QLabel*>(QString::number(id)); }

QString CAboutDlg::CopyText() const {
  QString out;
  // The compatibility and contact lines are left out. The link label holds HTML, so its markup is
  // removed; empty texts add no line.
  for (int id : {1141, 1182, 1192, 1177, 1138}) {
    QLabel* l = Text(id);
    if (!l) continue;
    const QString t = id == 1138 ? QTextDocumentFragment::fromHtml(l->text()).toPlainText() : l->text();
    if (!t.isEmpty()) out += t + "\r\n";
  }
  return out;
}

void CAboutDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_C && (e->modifiers() & Qt::ControlModifier)) {
    CopyTextToClipboard(CopyText().toStdU16String().c_str());
    return;
  }
  QDialog::keyPressEvent(e);
}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_C && (k->modifiers() & Qt::ControlModifier)) {
      CopyTextToClipboard(CopyText().toStdU16String().c_str());
      // Stops the event here, so that the child's own copy does not replace the clipboard text.
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}
