/*
 * Lists the report templates of one folder in a combo box and lets the user choose, edit, clone,
 * delete or reset them. The list holds paths, while the profile stores the bare file name of the
 * choice, written by OnApply. Cloning, deleting and resetting change the folder at once and do not
 * wait for OnApply. Code that refills the list blocks the combo's signals, so UpdateButtons has to
 * be called by hand afterwards. CReportNameDlg asks for a clone's name and closes with acceptance
 * once the name is valid and free.
 */
#include "app/report/ui/ReportPage.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

#include "app/widgets/FileNameUtils.h"
#include "app/core/ErrorReport.h"
#include "app/core/Profile.h"
#include "app/report/ReportTemplates.h"
#include "app/report/ui/ReportModule.h"
#include "app/widgets/NameDlg.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// The id is both the end of the text key, as in IDD_REPORT.1092, and the button's object name.
QPushButton* PageButton(QWidget* parent, const char* id) {
  auto* b = new QPushButton(LoText((std::string("IDD_REPORT.") + id).c_str()), parent);
  b->setObjectName(id);
  return b;
}

}  // namespace

CReportPage::CReportPage(Profile* profile, QWidget* parent) : CPropertyPage(parent), profile_(profile) {
  setObjectName("IDD_REPORT");
  folder_ = ReportFolderPath();
  combo_ = new QComboBox(this);
  combo_->setObjectName("1143");
  edit_ = PageButton(this, "1092");
  clone_ = PageButton(this, "1101");
  delete_ = PageButton(this, "1131");
  reset_ = PageButton(this, "1097");
  auto* tip = new QPlainTextEdit(LoText("ids_reporttip"), this);
  tip->setObjectName("1141");
  tip->setReadOnly(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(combo_);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {edit_, clone_, delete_, reset_}) buttons->addWidget(b);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addWidget(tip);

  if (!folder_.isEmpty() && report::ListTemplateNames(folder_).isEmpty())
    report::InstallDefaultReportTemplates(report::ShippedTemplateFolder(), folder_);
  FillCombo();
  UpdateButtons();
  // Connected after the first fill, so that building the page does not mark it as modified.
  connect(combo_, &QComboBox::currentIndexChanged, this, [this] {
    SetModified(true);
    UpdateButtons();
  });
  connect(edit_, &QPushButton::clicked, this, &CReportPage::OnEdit);
  connect(clone_, &QPushButton::clicked, this, &CReportPage::OnClone);
  connect(delete_, &QPushButton::clicked, this, &CReportPage::OnDelete);
  connect(reset_, &QPushButton::clicked, this, &CReportPage::OnReset);
}

void CReportPage::FillCombo() {
  // Clearing and adding entries would emit currentIndexChanged and mark the page as modified
  // although the user chose nothing.
  const QSignalBlocker block(combo_);
  combo_->clear();
  QStringList paths = report::ListTemplatePaths(folder_);
  // A sorted list, as the page's list box keeps it.
  paths.sort(Qt::CaseInsensitive);
  combo_->addItems(paths);
  const QString product = QCoreApplication::applicationName();
  // The entry a report uses now.
  const QString chosen =
      report::ChosenTemplateName(profile_ ? profile_->GetString("Settings", "Report", product) : product, product);
  // The first entry is the fallback when the chosen template is not in the folder. An empty list
  // gets -1, which UpdateButtons takes as no selection.
  int index = 0;
  for (int i = 0; i < combo_->count(); ++i)
    if (QFileInfo(combo_->itemText(i)).fileName().compare(chosen, Qt::CaseInsensitive) == 0) index = i;
  combo_->setCurrentIndex(combo_->count() ? index : -1);
}

void CReportPage::UpdateButtons() {
  const bool selected = combo_->currentIndex() >= 0;
  // Deleting needs at least two entries, so that one template is left to choose.
  delete_->setEnabled(combo_->count() > 1);
  edit_->setEnabled(selected);
  clone_->setEnabled(selected);
}

bool CReportPage::OnApply() {
  if (combo_->currentIndex() >= 0 && profile_)
    profile_->WriteString("Settings", "Report", QFileInfo(combo_->currentText()).fileName());
  return CPropertyPage::OnApply();
}

void CReportPage::OnEdit() {
  if (combo_->currentIndex() >= 0) OpenReportTemplate(combo_->currentText());
}

void CReportPage::OnClone() {
  if (combo_->currentIndex() < 0) return;
  const QString source = combo_->currentText();
  CReportNameDlg dlg(folder_, report::IsWorkbookTemplate(source), this);
  if (dlg.exec() != QDialog::Accepted) return;
  delete_->setEnabled(false);
  edit_->setEnabled(false);
  clone_->setEnabled(false);
  QString name = dlg.name;
  EnsureExtension(name, dlg.excel ? ".xlsx" : ".docx");
  const QString target = QDir(folder_).filePath(name);
  std::error_code ec;
  // The dialog has already refused a name in use. The error_code form reports a failed copy
  // through ec instead of throwing, and the else branch shows it.
  std::filesystem::copy_file(source.toStdString(), target.toStdString(),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) {
    const QSignalBlocker block(combo_);
    // Adding and sorting can shift the entries, so the selection is found again by its text: the
    // clone is opened, but the chosen template stays the same.
    const QString keep = combo_->currentText();
    combo_->addItem(target);
    combo_->model()->sort(0);
    combo_->setCurrentIndex(combo_->findText(keep));
    OpenReportTemplate(target);
  } else {
    ShowErrorMessage(Win32FromErrno(ec.value()));
  }
  UpdateButtons();
}

void CReportPage::OnDelete() {
  if (combo_->count() > 1 &&
      ui::MessageBox(LoText("ids_deleteitem"), ui::Icon::Information, ui::Buttons::YesNo, this) == ui::IDYES) {
    // The file goes now, but the choice, which moves to the first entry, is stored by OnApply;
    // hence the modified mark.
    QFile::remove(combo_->currentText());
    combo_->removeItem(combo_->currentIndex());
    combo_->setCurrentIndex(0);
    SetModified(true);
  }
  UpdateButtons();
}

void CReportPage::OnReset() {
  if (ui::MessageBox(LoText("ids_reportresall"), ui::Icon::Information, ui::Buttons::YesNo, this) != ui::IDYES) return;
  // The user's clones go too, as each listed path is removed before the shipped set is installed
  // again.
  for (const QString& path : report::ListTemplatePaths(folder_)) QFile::remove(path);
  report::InstallDefaultReportTemplates(report::ShippedTemplateFolder(), folder_);
  FillCombo();
  UpdateButtons();
}

CReportNameDlg::CReportNameDlg(const QString& folder, bool excel, QWidget* parent)
    : CNameDlg(QString(), 256, true, parent), excel(excel), folder_(folder) {}

void CReportNameDlg::accept() {
  ReadName();
  if (!IsValidFileName(name)) {
    Edit()->setFocus();
    ui::MessageBox(LoText("ids_filenr"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  // The extension is put on a copy, so the test sees the final file name while name stays as
  // typed; OnClone applies the same rule to it later.
  QString file = name;
  EnsureExtension(file, excel ? ".xlsx" : ".docx");
  if (QFileInfo::exists(QDir(folder_).filePath(file))) {
    ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  QDialog::accept();
}
