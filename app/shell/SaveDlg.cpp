/*
 * Runs a save dialog in which the file type, the typed extension and the format's options are kept
 * in step. The types must be filled with ParseFilterPatterns, and one chosen with
 * SelectInitialType, before DoModal; the first show then calls OnTypeChange, and accept settles
 * the final name. The filter list and patterns_ share zero-based indexes, while filterIndex_ is
 * one higher. Code that changes the type of an open dialog must call OnTypeChange afterwards to
 * bring formatId, options and the name into line.
 */
#include "app/shell/SaveDlg.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include "app/shell/FormatOptionDlgs.h"
#include "app/shell/ImageFiles.h"
#include "app/core/Profile.h"
#include "app/shell/Settings.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Fopsa.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

bool ExtensionMatchesPatterns(const QString& extension, const QString& patterns) {
  if (patterns.isEmpty()) return true;
  for (const QString& p : patterns.split(';')) {
    const qsizetype dot = p.indexOf('.');
    const QString ext = dot >= 0 ? p.mid(dot + 1) : p;
    if (ext.compare(extension, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

CSaveDlg::CSaveDlg(int depth, const QString& initialName, QWidget* parent)
    : QFileDialog(parent), bitDepth(depth), rawOptions(g_rawFileSettings), initialName_(initialName) {
  setObjectName("CSaveDlg");
  // The platform's own dialogs cannot take the extra button or the own overwrite question.
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::DontConfirmOverwrite);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  setSizeGripEnabled(false);
  if (!initialName.isEmpty()) selectFile(initialName);
  if (const Profile* p = Env().profile) {
    // Each mode reads its own slots of saveSettings, and the rest keep their defaults. A stored
    // ratio of 150 becomes 100.
    if (!Env().astronomy) {
      saveSettings[0] = ClampRange(p->GetInt("Settings", "TftCompress", 1), 0, 2);
      saveSettings[1] = ClampRange(p->GetInt("Settings", "TftCompressRatio", 100), 0, 100);
    } else {
      saveSettings[4] = ClampRange(p->GetInt("Settings", "FitsStretch", 1), 0, 1);
    }
  }
  optionButton = new QPushButton("Option", this);
  optionButton->setObjectName("1010");
  if (auto* grid = qobject_cast<QGridLayout*>(layout()))
    grid->addWidget(optionButton, grid->rowCount(), grid->columnCount() - 1);
  connect(optionButton, &QPushButton::clicked, this, [this] { OnOptions(); });
  connect(this, &QFileDialog::filterSelected, this, [this](const QString& filter) {
    const qsizetype i = nameFilters().indexOf(filter);
    // Set before OnTypeChange, because GetAdjustedFileName takes the type from filterIndex_ and
    // not from the list's selection.
    if (i >= 0) filterIndex_ = int(i) + 1;
    OnTypeChange();
  });
}

QLineEdit* CSaveDlg::FileNameEdit() const { return findChild<QLineEdit*>("fileNameEdit"); }

void CSaveDlg::ParseFilterPatterns(const QString& filter, int typeCount) {
  const QStringList parts = filter.split('|');
  captions_.clear();
  patterns_.clear();
  QStringList names;
  // Captions sit at even positions and patterns at odd ones. typeCount keeps the empty parts left
  // by the closing bars from becoming a type.
  for (int i = 0; i < typeCount && 2 * i + 1 < parts.size(); ++i) {
    captions_ << parts[2 * i];
    patterns_ << parts[2 * i + 1].toUpper();
    // Qt separates the patterns of a name filter with spaces, so "*.tif;*.tiff" becomes "(*.tif
    // *.tiff)".
    names << QString("%1 (%2)").arg(parts[2 * i], QString(parts[2 * i + 1]).replace(';', ' '));
  }
  setNameFilters(names);
}

bool CSaveDlg::SelectTypeForExtension(const QString& extension) {
  if (extension.isEmpty()) return false;
  const QString ext = extension.toUpper();
  // The first match wins, and a type with an empty pattern list matches every extension, so the
  // order of the types matters.
  for (qsizetype i = 0; i < patterns_.size(); ++i) {
    if (!ExtensionMatchesPatterns(ext, patterns_[i])) continue;
    filterIndex_ = int(i) + 1;
    selectNameFilter(nameFilters().value(i));
    return true;
  }
  return false;
}

void CSaveDlg::SelectInitialType(const QString& defaultExtension) {
  filterIndex_ = 1;
  selectNameFilter(nameFilters().value(0));
  const QString name = initialName_.trimmed();
  // The suggested name is tried first, then the default extension, then the profile; if all fail,
  // the first type stays. Searching from position 1 ignores a leading dot: ".tif" has no extension
  // here, while "a.b.tif" gives tif.
  if (name.indexOf('.', 1) > 0 && SelectTypeForExtension(name.mid(name.lastIndexOf('.') + 1))) return;
  if (!defaultExtension.isEmpty() && SelectTypeForExtension(defaultExtension)) return;
  if (const Profile* p = Env().profile) SelectTypeForExtension(ReadTitleExtSetting(*p, "save", QString()));
}

int CSaveDlg::SelectedTypeIndex() const {
  const qsizetype i = nameFilters().indexOf(selectedNameFilter());
  return i >= 0 ? int(i) : filterIndex_ - 1;
}

QString CSaveDlg::TypeExtension(int index) const {
  const QString list = patterns_.value(index);
  const qsizetype dot = list.indexOf('.');
  if (dot < 0) return {};
  const qsizetype end = list.indexOf(';', dot);
  // For "*.JPG;*.JPEG" the dot is at 1 and the semicolon at 5, so three characters from position 2
  // give JPG. A length of -1 takes the rest when no semicolon follows.
  return list.mid(dot + 1, end < 0 ? -1 : end - dot - 1);
}

uint32_t CSaveDlg::GetSelectedFormat() const {
  const int i = SelectedTypeIndex();
  if (i < 0 || i >= patterns_.size()) return 0;
  return GetImageFormatByExtension(TypeExtension(i));
}

QString CSaveDlg::GetAdjustedFileName() const {
  const QLineEdit* edit = FileNameEdit();
  QString name = edit ? edit->text() : QString();
  name = name.mid(name.lastIndexOf('/') + 1);
  if (name.isEmpty()) return name;
  const qsizetype dot = name.lastIndexOf('.');
  const QString ext = dot >= 0 ? name.mid(dot + 1).toUpper() : QString();
  const int i = filterIndex_ - 1;
  if (i >= 0 && i < patterns_.size() && !patterns_[i].isEmpty() && !ExtensionMatchesPatterns(ext, patterns_[i])) {
    if (dot >= 0) name.truncate(dot);
    name += "." + TypeExtension(i).toLower();
  }
  return name;
}

void CSaveDlg::OnTypeChange() {
  formatId = GetSelectedFormat();
  optionButton->setEnabled(formatId == 64 || formatId == 65 || formatId == 66 || fopsa_bDlg(formatId));
  // Clearing first keeps values of the previous format out of the new one's options.
  options = FlorixOptions{};
  fopsa_get_default(formatId, &options);
  const int i = filterIndex_ - 1;
  if (i < 0 || i >= patterns_.size()) return;
  if (QLineEdit* edit = FileNameEdit()) edit->setText(GetAdjustedFileName());
  setDefaultSuffix(TypeExtension(i).toLower());
}

void CSaveDlg::OnOptions() {
  // The answers go to a different member for each kind of format: saveSettings, rawOptions or
  // options. A cancelled dialog leaves them as they were.
  if (formatId == kFitsFormatId) {
    CFitsDlg dlg(false, bitDepth, this);
    if (dlg.exec() == QDialog::Accepted) saveSettings[3] = dlg.compression, saveSettings[4] = dlg.zeroPadding;
  } else if (formatId == 66) {
    CRawDlg dlg(false, bitDepth, this);
    if (dlg.exec() == QDialog::Accepted) rawOptions = dlg.settings;
  } else if (fopsa_Dlg(formatId, this, 0) == 1) {
    options = FlorixOptions{};
    fopsa_get_default(formatId, &options);
  }
}

void CSaveDlg::showEvent(QShowEvent* e) {
  QFileDialog::showEvent(e);
  // The types are not known in the constructor, so this set-up waits for the first show. Later
  // show events must not repeat it, as OnTypeChange resets the options and rewrites the name.
  if (laidOut_) return;
  laidOut_ = true;
  OnTypeChange();
}

void CSaveDlg::FollowTypedExtension() {
  QLineEdit* edit = FileNameEdit();
  if (!edit) return;
  const QString text = edit->text().trimmed();
  const qsizetype slash = text.lastIndexOf('/');
  const QString name = text.mid(slash + 1);
  if (name.isEmpty()) return;
  const qsizetype dot = name.lastIndexOf('.');
  const QString ext = dot > 0 ? name.mid(dot + 1).toUpper() : QString();
  // The first type that lists the extension is its own format (the summary types come last).
  if (!ext.isEmpty()) {
    for (qsizetype i = 0; i < patterns_.size(); ++i) {
      // An empty pattern list would match any extension, so it is passed over here, unlike in
      // SelectTypeForExtension.
      if (patterns_[i].isEmpty() || !ExtensionMatchesPatterns(ext, patterns_[i]) ||
          GetImageFormatByExtension(TypeExtension(int(i))) == 0)
        continue;
      // A type that already fits is left alone, so its options are not reset just before saving.
      if (int(i) != filterIndex_ - 1) {
        filterIndex_ = int(i) + 1;
        selectNameFilter(nameFilters().value(i));
        OnTypeChange();
        edit->setText(text);  // the type change kept the name only
      }
      return;
    }
  }
  // No extension, or one no writer here knows: the chosen type's is appended.
  const QString typeExt = TypeExtension(filterIndex_ - 1).toLower();
  if (typeExt.isEmpty()) return;
  // With a TIF type "shot.v2" becomes "shot.v2.tif", whereas GetAdjustedFileName would replace the
  // v2.
  edit->setText(text + "." + typeExt);
}

void CSaveDlg::accept() {
  // Runs first because it may change both the path and options.appendPage, which the overwrite
  // check reads. Any answer but Yes leaves the dialog open.
  FollowTypedExtension();
  const QStringList files = selectedFiles();
  const QString path = files.value(0);
  // A record that appends to the file needs no overwrite question.
  if (!path.isEmpty() && !options.appendPage && QFileInfo::exists(path) &&
      ui::MessageBox(QString::asprintf(LoText("ids_savedlgreplace").toUtf8().constData(), path.toUtf8().constData()),
                     ui::Icon::Warning, ui::Buttons::YesNo, this) != ui::IDYES)
    return;
  QFileDialog::accept();
}

int CSaveDlg::DoModal() { return exec() == QDialog::Accepted ? 1 : 2; }
