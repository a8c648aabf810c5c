/*
 * Builds the settings pages and the batch save dialog that decide where captures and recordings go
 * and how they are named. CNamingBlock holds the folder, subfolder, name format and prefix fields
 * they share, and its changed callback lets the owner refresh the sample path. Each constructor
 * fills its controls from the settings and only then sets the callback and connects its own
 * controls. Applying runs in the other direction: the fields are checked first, then the values go
 * to the profile, when there is one, and to the shared capture settings. A failed check shows its
 * message and leaves both untouched.
 */
#include "app/shell/NamingPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/widgets/NameDlg.h"
#include "app/widgets/UpDownField.h"
#include "app/shell/CaptureFiles.h"
#include "app/widgets/ControlId.h"
#include "app/widgets/EditBrowse.h"
#include "app/shell/ImageFiles.h"
#include "app/core/Profile.h"
#include "app/shell/Settings.h"
#include "app/shell/ShellDialogs.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Florix.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"

namespace {

void Focus(QWidget* w) {
  if (w) w->setFocus();
}

// Selects the last item that begins with `current` (the first when none does).
void SelectTypeItem(QComboBox* box, const QString& current) {
  // An empty box gives -1, which setCurrentIndex takes as no selection.
  int found = box->count() > 0 ? 0 : -1;
  // The stored type is compared as a prefix because items carry a description: "raw" selects "raw
  // (RAW)", index 1 of the raw list.
  for (int i = 0; i < box->count(); ++i)
    if (!current.isEmpty() && box->itemText(i).startsWith(current)) found = i;
  box->setCurrentIndex(found);
}

}  // namespace

// Gives no value for a missing field, empty text, a minus sign, other non-digits or a number above
// 32 bits. Callers that need a number anyway add value_or.
std::optional<uint32_t> UnsignedFieldValue(const QLineEdit* field) {
  if (!field) return std::nullopt;
  bool ok = false;
  const uint32_t v = field->text().trimmed().toUInt(&ok);
  return ok ? std::optional<uint32_t>(v) : std::nullopt;
}

// Returns the value only when it parses and lies within lo and hi, both included. Otherwise it
// tells the user and returns nothing, so the caller has only to stop. With the range 1 to 36000,
// "abc" gives the invalid integer text and "0" the out of range text.
std::optional<uint32_t> CheckedFieldValue(QLineEdit* field, uint32_t lo, uint32_t hi) {
  const std::optional<uint32_t> v = UnsignedFieldValue(field);
  const char* key = !v ? "ids_integerinvalid" : (*v < lo || *v > hi ? "ids_outofrange" : nullptr);
  if (!key) return v;
  // The focus is set before the message box opens, so the user is back in the offending field once
  // it closes.
  Focus(field);
  ui::MessageBox(LoText(key), ui::Icon::Information, ui::Buttons::Ok, field ? field->window() : nullptr);
  return std::nullopt;
}

// The position in the list is the subfolder mode that is stored and handed to the path functions,
// so items must not be reordered. The two lists number their modes differently: mode 2 is
// year/month/day in the date list but the plain date in the target list.
QStringList SubfolderListItems(CNamingBlock::SubList list) {
  const QString none = LoText("ids_none"), target = LoText("ids_target"), date = LoText("ids_date") + "(YYYYMMDD)";
  const QString ymd = QString("%1(YYYY)/%2(MM)/%3(DD)").arg(LoText("ids_year"), LoText("ids_month"), LoText("ids_day"));
  if (list == CNamingBlock::SubList::Date) return {none, date, ymd};
  return {none, target, date, ymd, target + "/" + date, target + "/" + ymd, date + "/" + target, ymd + "/" + target};
}

// The index is the stored name format. Formats 0 to 5 are time stamps and 6 is the running number;
// Init, UpdateSample and CBatchSaveDlg test for these values, so a new format cannot simply be
// inserted.
QStringList NameFormatItems() {
  return {"yymmddHHMMSS",      "yyyymmddHHMMSS",    "yy-mm-dd-HH-MM-SS",      "yyyy-mm-dd-HH-MM-SS",
          "yyyymmddHHMMSSsss", "yyyy-mm-dd-HH-MM-SS-sss", LoText("ids_nameformatnnnn")};
}

// The first entry doubles as the default, since SelectTypeItem falls back to index 0 when the
// stored type matches nothing.
QStringList RawTypeList(bool astronomy) {
  if (astronomy) return {"fit (FITS)"};
  return {"dng (DNG)", "raw (RAW)"};
}

// The text is taken by value because the description is stripped in place, which must not touch
// the caller's string.
uint32_t FormatIdOfTypeText(QString text) {
  StripFormatDescription(text);
  return GetImageFormatByExtension(text);
}

// Empty for id 0, for an id the library does not know and for a format without an extension. The
// pages take an empty result as a sign to keep the old sample or to fall back to "fit".
QString LibraryExtension(uint32_t formatId) {
  const FlorixFmtInfo* f = formatId ? Florix_GetFmtInfo(formatId) : nullptr;
  return f && f->extension ? QString::fromUtf8(f->extension) : QString();
}

// ---- naming block ------------------------------------------------------------------------------

CNamingBlock::CNamingBlock(const Options& options, QWidget* parent) : QWidget(parent), options_(options) {
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  base = WithControlId(new CMFCEditBrowseCtrlEx(this), 1039);
  base->mode = CMFCEditBrowseCtrlEx::Mode::Folder;
  LoadScaledBrowseButtonImage(base);
  sub = WithControlId(new QComboBox(this), 1501);
  nameFormat = WithControlId(new QComboBox(this), 1143);
  prefix = WithControlId(new QLineEdit(this), 1012);
  form->addRow(new QLabel("Base:", this), base);
  form->addRow(new QLabel("Sub:", this), sub);
  form->addRow(new QLabel("Name Format:", this), nameFormat);
  form->addRow(new QLabel("File Prefix:", this), prefix);
  // The file type and sequence controls exist only when the options ask for them. The methods
  // below therefore test these pointers before use.
  if (options.fileType) {
    fileType = WithControlId(new QComboBox(this), 1015);
    form->addRow(new QLabel("File Type:", this), fileType);
  }
  if (options.sequence) {
    seqCheck = WithControlId(new QCheckBox("The sequence begins with:", this), 1059);
    seqEdit = WithControlId(new QLineEdit(this), 1041);
    // The upper limit is the largest signed 32-bit number, as the start number is stored in the
    // profile as an int.
    seqUpDown = AttachUpDown(seqEdit, options.seqUpDownId, 0, 2147483647);
    form->addRow(seqCheck, EditWithUpDown(seqEdit, seqUpDown));
  }
  sample = WithControlId(new QLineEdit(this), 1068);
  sample->setReadOnly(true);
  form->addRow(new QLabel("Sample:", this), sample);

  // The callback is looked up at each signal, not when connecting, so the owner can set it after
  // construction; until then changes go unnoticed.
  auto notify = [this](QWidget* w) {
    if (changed) changed(w);
  };
  connect(base, &QLineEdit::textChanged, this, [this, notify] { notify(base); });
  connect(prefix, &QLineEdit::textChanged, this, [this, notify] { notify(prefix); });
  connect(sub, &QComboBox::currentIndexChanged, this, [this, notify] { notify(sub); });
  connect(nameFormat, &QComboBox::currentIndexChanged, this, [this, notify] { notify(nameFormat); });
  if (fileType) connect(fileType, &QComboBox::currentIndexChanged, this, [this, notify] { notify(fileType); });
  if (seqCheck) {
    connect(seqCheck, &QCheckBox::toggled, this, [this, notify] { notify(seqCheck); });
    connect(seqEdit, &QLineEdit::textChanged, this, [this, notify] { notify(seqEdit); });
  }
}

// Fills the fields without calling back, so the owner has to call UpdateSample itself afterwards.
// The sequence fields are not touched here; CBatchSaveDlg sets them before this call.
void CNamingBlock::Init(const QString& baseFolder, int subMode, int format, const QString& prefixText,
                        const QStringList& types, const QString& currentType) {
  // Clearing and refilling a box changes its index several times; the blockers keep those
  // in-between states from reaching the owner.
  const QSignalBlocker b1(base), b2(sub), b3(nameFormat), b4(prefix);
  base->setText(baseFolder);
  nameFormat->clear();
  nameFormat->addItems(NameFormatItems());
  // A stored format outside 0 to 6 leaves the box without a selection, and UpdateSample then does
  // nothing.
  nameFormat->setCurrentIndex(format >= 0 && format <= 6 ? format : -1);
  prefix->setText(prefixText);
  if (fileType) {
    const QSignalBlocker b5(fileType);
    fileType->clear();
    fileType->addItems(types);
    SelectTypeItem(fileType, currentType);
  }
  sub->clear();
  sub->addItems(SubfolderListItems(options_.subList));
  // The list length sets the limit: mode 5 is valid among the eight target items, but in the
  // three-item date list it leaves nothing selected.
  sub->setCurrentIndex(subMode >= 0 && subMode < sub->count() ? subMode : -1);
}

// Returns the trimmed prefix, or nothing after a message when it cannot be part of a file name.
// UpdateSample calls it too, so the message can come up during editing and not just on apply.
std::optional<QString> CNamingBlock::CheckedPrefix() {
  const QString text = prefix->text().trimmed();
  if (IsValidFileName(text)) return text;
  Focus(prefix);
  ui::MessageBox(LoText("ids_filenr"), ui::Icon::Information, ui::Buttons::Ok, window());
  return std::nullopt;
}

void CNamingBlock::EnableNumbering(bool on) {
  // The braces need the explicit element type because the three controls have different classes;
  // they are null in a block without a sequence.
  for (QWidget* w : std::initializer_list<QWidget*>{seqCheck, seqEdit, seqUpDown})
    if (w) w->setEnabled(on);
}

// Combines the trimmed base folder with the chosen subfolder mode. The mode is a plain index, so
// it has to go to the function that belongs to the list it was picked from. Without a selection
// the base folder is returned as it is.
QString CNamingBlock::Folder() const {
  const QString folder = base->text().trimmed();
  const int mode = sub->currentIndex();
  if (mode < 0) return folder;
  return options_.subList == SubList::Date ? AppendDateFolder(folder, mode) : MakeSubfolderPath(folder, mode);
}

// Shows the path a file would get now. Without a name format or with a bad prefix the previous
// sample stays. For prefix "img", the numbered format, start number 7 and extension "tif", the
// file name is "img0007.tif" below Folder().
void CNamingBlock::UpdateSample(const QString& extension) {
  const int format = nameFormat->currentIndex();
  if (format < 0) return;
  const std::optional<QString> pre = CheckedPrefix();
  if (!pre) return;
  QString number;
  if (format > 5) {
    // The number is 1 while no start number is in force, and 0 when the box is ticked but its text
    // does not parse.
    uint32_t n = 1;
    if (seqCheck && seqCheck->isChecked()) n = UnsignedFieldValue(seqEdit).value_or(0);
    // Four digits are a minimum: 7 becomes 0007, while 12345 keeps its five digits.
    number = QString::asprintf("%04u", n);
  } else {
    number = FormatTimeStampName(format);
  }
  // Without an extension there is no file name, and only the folder goes into the sample.
  const QString name = extension.isEmpty() ? QString() : *pre + number + "." + extension;
  sample->setText(JoinPath(Folder(), name));
}

// A block without its own file type box reports format id 0, for which LibraryExtension returns an
// empty string.
uint32_t CNamingBlock::FileTypeFormatId() const { return fileType ? FormatIdOfTypeText(fileType->currentText()) : 0; }
QString CNamingBlock::FileTypeText() const { return fileType ? fileType->currentText().left(256) : QString(); }

// ---- quick save ----------------------------------------------------------------------------------

CQuickSavePage::CQuickSavePage(QWidget* parent) : CPropertyPage(parent) {
  setObjectName("1260");
  setWindowTitle(LoText("ids_quicksave"));
  const CaptureFileSettings& s = TheCaptureFileSettings();
  auto* layout = new QVBoxLayout(this);
  // Date subfolders, a file type box and no sequence fields.
  block = new CNamingBlock({CNamingBlock::SubList::Date, true, false}, this);
  layout->addWidget(block);
  rawType = WithControlId(new QComboBox(this), 1733);
  layout->addWidget(rawType);
  // The sequence check box of CNamingBlock uses the id 1059 too, so a block with a sequence on
  // this page would give two controls the same id.
  rename = WithControlId(new QCheckBox("Show the rename dialog", this), 1059);
  layout->addWidget(rename);
  tip = WithControlId(new QLabel(this), 1104);
  tip->setWordWrap(true);
  tip->setText(
      "1. The above settings will be applied to \"Quick Save\" menu and the corresponding button in the toolbar. "
      "When calling \"Quick Save\", images will be saved quickly according to the above settings in the specified "
      "directory.\n2. If RGB48 is selected, the image will always be saved as a tif or png file because only tif "
      "and png support RGB48.");
  layout->addWidget(tip);
  lokyra_dialog(this, "IDD_BATCHSAVE");

  QString base;
  GetOutputFolder(this, base, "QuickSave", true);
  QStringList types;
  FillSaveFormatList(types);
  block->Init(base, s.autoSubdir, s.nameFormat, s.prefix, types, s.fileType);
  rename->setChecked(s.quickSaveRename);
  rawType->addItems(RawTypeList(Env().astronomy));
  SelectTypeItem(rawType, s.rawFileType);
  UpdateSample();

  // Set after Init and the first sample, so that filling the page does not mark it as modified.
  block->changed = [this](QWidget*) {
    UpdateSample();
    SetModified();
  };
  connect(rawType, &QComboBox::currentIndexChanged, this, [this] { SetModified(); });
  connect(rename, &QCheckBox::toggled, this, [this] { SetModified(); });
}

// A type without a known extension leaves the last sample in place.
void CQuickSavePage::UpdateSample() {
  const QString ext = LibraryExtension(block->FileTypeFormatId());
  if (!ext.isEmpty()) block->UpdateSample(ext);
}

// The folder and the prefix are checked before anything is stored; returning false means that
// neither the profile nor the settings have changed.
bool CQuickSavePage::OnApply() {
  if (!ValidateFolderField(block->base, path_, this, LoText("ids_invaliddir")) ||
      !EnsureWritableFolder(path_, this, block->base))
    return false;
  const int subMode = block->sub->currentIndex();
  const std::optional<QString> prefix = block->CheckedPrefix();
  if (!prefix) return false;
  const QString type = StrippedFormatDescription(block->FileTypeText()),
                raw = StrippedFormatDescription(rawType->currentText());
  CaptureFileSettings& s = TheCaptureFileSettings();
  if (Profile* p = EnvProfile()) {
    // Without a profile the settings below still change, but only for this run. An empty path
    // never replaces the stored one.
    if (!path_.isEmpty()) p->WriteString("QuickSave", "Path", path_);
    // The subfolder mode is kept under "Auto", not "QuickSave": outside the astronomy edition the
    // batch save dialog reads and writes the same setting, so a change in one shows in the other.
    p->WriteInt("Auto", "Subdir", subMode);
    p->WriteInt("QuickSave", "ShowRenameDlg", rename->isChecked() ? 1 : 0);
  }
  s.autoSubdir = subMode;
  s.quickSaveRename = rename->isChecked();
  ApplyCaptureFileSettings(block->FileTypeFormatId(), block->nameFormat->currentIndex(), type, &*prefix);
  // An empty raw type box keeps the previous raw type.
  if (!raw.isEmpty()) s.rawFileType = raw;
  return CPropertyPage::OnApply();
}

// ---- record --------------------------------------------------------------------------------------

CRecordPage::CRecordPage(QWidget* parent) : CPropertyPage(parent) {
  setObjectName("1383");
  setWindowTitle(LoText("ids_record"));
  CaptureFileSettings& s = TheCaptureFileSettings();
  // Opening the page can already fill the shared record folder, if no one has set it yet; the
  // field itself is filled from folder_ further down.
  if (s.recordFolder.isEmpty()) GetOutputFolder(nullptr, s.recordFolder, "Record", true);
  auto* layout = new QVBoxLayout(this);
  block = new CNamingBlock({CNamingBlock::SubList::Target, false, false}, this);
  layout->addWidget(block);
  auto* grid = new QGridLayout;
  // The block is made without its own file type box, which would carry the same id 1015.
  fileType = WithControlId(new QComboBox(this), 1015);
  // The index is stored as the record file type. The extensions in UpdateSample and the test for
  // index 2, MP4, depend on this order.
  fileType->addItems({"SER", "AVI", "MP4"});
  option = WithControlId(new QPushButton("Option...", this), 1092);
  grid->addWidget(new QLabel("File Type:", this), 0, 0);
  grid->addWidget(fileType, 0, 1);
  grid->addWidget(option, 0, 2);
  rename = WithControlId(new QCheckBox("Show the rename dialog", this), 1059);
  grid->addWidget(rename, 1, 0, 1, 3);
  timeLimit = WithControlId(new QCheckBox("Time Limit (Second(s))", this), 1066);
  timeEdit = WithControlId(new QLineEdit(this), 1086);
  frameLimit = WithControlId(new QCheckBox("Frame Limit", this), 1172);
  frameEdit = WithControlId(new QLineEdit(this), 1089);
  timeUpDown = AttachUpDown(timeEdit, 1498, 1, 36000);
  frameUpDown = AttachUpDown(frameEdit, 1114, 1, 1000000);
  grid->addWidget(timeLimit, 2, 0);
  grid->addLayout(EditWithUpDown(timeEdit, timeUpDown), 2, 1);
  grid->addWidget(frameLimit, 3, 0);
  grid->addLayout(EditWithUpDown(frameEdit, frameUpDown), 3, 1);
  layout->addLayout(grid);
  lokyra_dialog(this, "IDD_RECORD");

  GetOutputFolder(this, folder_, "Record", true);
  block->Init(folder_, s.recordSubdir, s.recordNameFormat, s.recordTitle, {}, {});
  fileType->setCurrentIndex(s.recordFileType);
  rename->setChecked(s.recordRename);
  timeLimit->setChecked(s.timeLimitOn);
  frameLimit->setChecked(s.frameLimitOn);
  timeEdit->setText(QString::number(unsigned(s.timeLimit)));
  frameEdit->setText(QString::number(unsigned(s.frameLimit)));
  // The handlers that follow the check boxes are connected later, so the initial enabled states
  // are set by hand.
  timeEdit->setEnabled(s.timeLimitOn);
  timeUpDown->setEnabled(s.timeLimitOn);
  frameEdit->setEnabled(s.frameLimitOn);
  frameUpDown->setEnabled(s.frameLimitOn);
  UpdateSample();
  // UpdateSample marks the page as modified, so the mark is taken back once the fields are filled.
  SetModified(false);
  option->setEnabled(fileType->currentIndex() == 2);

  // UpdateSample sets the modified mark itself, so the callback and the file type handler need no
  // call of their own.
  block->changed = [this](QWidget*) { UpdateSample(); };
  connect(fileType, &QComboBox::currentIndexChanged, this, [this](int i) {
    UpdateSample();
    option->setEnabled(i == 2);
  });
  connect(timeLimit, &QCheckBox::toggled, this, [this](bool on) {
    timeEdit->setEnabled(on);
    timeUpDown->setEnabled(on);
    SetModified();
  });
  connect(frameLimit, &QCheckBox::toggled, this, [this](bool on) {
    frameEdit->setEnabled(on);
    frameUpDown->setEnabled(on);
    SetModified();
  });
  for (QLineEdit* e : {timeEdit, frameEdit}) connect(e, &QLineEdit::textChanged, this, [this] { SetModified(); });
  connect(rename, &QCheckBox::toggled, this, [this] { SetModified(); });
  // The engine's own recording options.
  connect(option, &QPushButton::clicked, this, [this] { trelvo_record_options(nullptr, ui::HandleOf(this)); });
}

void CRecordPage::UpdateSample() {
  static const char* const kExt[] = {"ser", "avi", "mp4"};
  const int i = fileType->currentIndex();
  // Without a selection the sample falls back to "ser".
  block->UpdateSample(kExt[i >= 0 && i <= 2 ? i : 0]);
  SetModified();
}

bool CRecordPage::OnApply() {
  QString folder;
  if (!ValidateFolderField(block->base, folder, this, LoText("ids_invaliddir")) ||
      !EnsureWritableFolder(folder, this, block->base))
    return false;
  // A limit is checked only while its box is ticked, so leftover text in a disabled field cannot
  // block the page.
  const bool timeOn = timeLimit->isChecked(), frameOn = frameLimit->isChecked();
  std::optional<uint32_t> seconds, frames;
  // The condition tests whether the assigned optional holds a value, not whether the number is
  // non-zero.
  if (timeOn && !(seconds = CheckedFieldValue(timeEdit, 1, 36000))) return false;
  if (frameOn && !(frames = CheckedFieldValue(frameEdit, 1, 1000000))) return false;
  const int subMode = block->sub->currentIndex();
  const std::optional<QString> title = block->CheckedPrefix();
  if (!title) return false;
  const int format = block->nameFormat->currentIndex(), type = fileType->currentIndex();
  if (Profile* p = EnvProfile()) {
    if (!folder.isEmpty()) p->WriteString("Record", "Path", folder);
    p->WriteString("Record", "Title", *title);
    p->WriteInt("Record", "ShowRenameDlg", rename->isChecked() ? 1 : 0);
    p->WriteInt("Record", "Format", format);
    p->WriteInt("Record", "Ext", type);
    // A limit that is switched off keeps its last stored number, in the profile here and in the
    // settings below, so it is there again when the box is ticked later.
    if (frameOn) p->WriteInt("Record", "LimitFrame", int(*frames));
    if (timeOn) p->WriteInt("Record", "LimitTime", int(*seconds));
    p->WriteInt("Record", "bLimitFrame", frameOn ? 1 : 0);
    p->WriteInt("Record", "bLimitTime", timeOn ? 1 : 0);
    p->WriteInt("Record", "Subdir", subMode);
  }
  CaptureFileSettings& s = TheCaptureFileSettings();
  s.recordFolder = folder;
  s.recordTitle = *title;
  s.recordRename = rename->isChecked();
  s.recordNameFormat = format;
  s.recordFileType = type;
  if (timeOn) s.timeLimit = int(*seconds);
  if (frameOn) s.frameLimit = int(*frames);
  s.timeLimitOn = timeOn;
  s.frameLimitOn = frameOn;
  s.recordSubdir = subMode;
  return CPropertyPage::OnApply();
}

// ---- quick record --------------------------------------------------------------------------------

CQuickRecordPage::CQuickRecordPage(QWidget* parent) : CPropertyPage(parent) {
  setObjectName("1482");
  setWindowTitle(LoText("ids_quickrecord"));
  auto* layout = new QVBoxLayout(this);
  enable = WithControlId(new QCheckBox("Enable", this), 1066);
  rename = WithControlId(new QCheckBox("Show the rename dialog", this), 1059);
  fileNameOptions = WithControlId(new QPushButton("File Name Options...", this), 1478);
  directoryOptions = WithControlId(new QPushButton("Directory Options...", this), 1589);
  tip = WithControlId(new QLabel(this), 1141);
  tip->setWordWrap(true);
  tip->setText(
      "When Quick Record is enabled, the Record dialog (folder, file name and codec) will not be shown. When start "
      "quick recording:\n1. The file name and directory will be auto generated according to \"File Name Options\" "
      "and \"Directory Options\";\n2. The codec will be the same with the last used.");
  for (QWidget* w : std::initializer_list<QWidget*>{enable, rename, fileNameOptions, directoryOptions, tip})
    layout->addWidget(w);
  lokyra_dialog(this, "IDD_RECORD");
  const CaptureFileSettings& s = TheCaptureFileSettings();
  rename->setChecked(s.recordRename);
  enable->setChecked(s.quickRecord);
  rename->setEnabled(s.quickRecord);
  connect(enable, &QCheckBox::toggled, this, [this](bool on) {
    SetModified();
    rename->setEnabled(on);
  });
  connect(rename, &QCheckBox::toggled, this, [this] { SetModified(); });
  // The engine's own naming and folder dialogs: what they set is the engine's.
  connect(fileNameOptions, &QPushButton::clicked, this,
          [this] { trelvo_record_file_options(nullptr, ui::HandleOf(this)); });
  connect(directoryOptions, &QPushButton::clicked, this,
          [this] { trelvo_record_dir_options(nullptr, ui::HandleOf(this)); });
}

// There is nothing to check here, so the settings are changed first and the profile is written
// from them. CRecordPage stores the rename choice under the same key; whichever page is applied
// last decides it.
bool CQuickRecordPage::OnApply() {
  CaptureFileSettings& s = TheCaptureFileSettings();
  s.recordRename = rename->isChecked();
  s.quickRecord = enable->isChecked();
  if (Profile* p = EnvProfile()) {
    p->WriteInt("Record", "ShowRenameDlg", s.recordRename ? 1 : 0);
    p->WriteInt("Record", "QuickRecord", s.quickRecord ? 1 : 0);
  }
  return CPropertyPage::OnApply();
}

// ---- batch record --------------------------------------------------------------------------------

CBatchRecordDlg::CBatchRecordDlg(QWidget* parent) : CPropertyPage(parent) {
  setObjectName("1385");
  setWindowTitle(LoText("ids_batchrecord"));
  if (Profile* p = EnvProfile()) {
    // Stored values are brought into the ranges the fields accept. Without a profile both members
    // keep the values they already have.
    number = uint32_t(ClampUnsigned(p->GetInt("BatchRecord", "Number", 10), 2, 10000));
    // The key is spelled "Inteval" here and in OnApply; changing the spelling would lose the value
    // users have stored.
    interval = uint32_t(ClampUnsigned(p->GetInt("BatchRecord", "Inteval", 10), 0, 36000));
  }
  auto* form = new QFormLayout(this);
  numberEdit = WithControlId(new QLineEdit(QString::number(number), this), 1086);
  intervalEdit = WithControlId(new QLineEdit(QString::number(interval), this), 1089);
  numberUpDown = AttachUpDown(numberEdit, 1498, 2, 10000);
  intervalUpDown = AttachUpDown(intervalEdit, 1114, 0, 36000);
  form->addRow("Number of videos:", EditWithUpDown(numberEdit, numberUpDown));
  form->addRow("Time inteval (Second(s)):", EditWithUpDown(intervalEdit, intervalUpDown));
  lokyra_dialog(this, "IDD_BATCHRECORD");
  for (QLineEdit* e : {numberEdit, intervalEdit}) connect(e, &QLineEdit::textChanged, this, [this] { SetModified(); });
}

bool CBatchRecordDlg::OnApply() {
  const std::optional<uint32_t> n = CheckedFieldValue(numberEdit, 2, 10000);
  if (!n) return false;
  const std::optional<uint32_t> i = CheckedFieldValue(intervalEdit, 0, 36000);
  if (!i) return false;
  // Both members are assigned only after both fields have passed, so a bad interval does not leave
  // a new number behind.
  number = *n, interval = *i;
  if (Profile* p = EnvProfile()) {
    p->WriteInt("BatchRecord", "Number", int(number));
    p->WriteInt("BatchRecord", "Inteval", int(interval));
  }
  return CPropertyPage::OnApply();
}

// ---- astronomy capture ---------------------------------------------------------------------------

CAutoastroPage::CAutoastroPage(int captureFormat, QWidget* parent) : CPropertyPage(parent), captureFormat_(captureFormat) {
  setObjectName("1386");
  setWindowTitle(LoText("ids_autocapture"));
  QStringList types;
  // Capture format 1 offers FITS only; the others get the full list of save formats.
  if (captureFormat == 1)
    types << "fit (FITS)";
  else
    FillSaveFormatList(types);
  const AutoastroSettings a = GetAutoastroSettings();
  // The members start from the settings, and OnApply replaces each one only when its option is in
  // use.
  interval_ = a.interval, count_ = a.imageCount;

  auto* layout = new QVBoxLayout(this);
  block = new CNamingBlock({CNamingBlock::SubList::Target, true, false}, this);
  layout->addWidget(block);
  auto* grid = new QGridLayout;
  everyFrame = WithControlId(new QRadioButton("Capture every frame", this), 1197);
  timeSlot = WithControlId(new QRadioButton("Time slot(second)", this), 1207);
  intervalEdit = WithControlId(new QLineEdit(this), 1027);
  totalImages = WithControlId(new QCheckBox("Total Images", this), 1030);
  countEdit = WithControlId(new QLineEdit(this), 1034);
  // Five characters are enough for the upper limits of both fields, 86400 and 99999.
  intervalEdit->setMaxLength(5);
  countEdit->setMaxLength(5);
  intervalUpDown = AttachUpDown(intervalEdit, 1149, 1, 86400);
  countUpDown = AttachUpDown(countEdit, 1167, 1, 99999);
  grid->addWidget(everyFrame, 0, 0);
  grid->addWidget(timeSlot, 1, 0);
  grid->addLayout(EditWithUpDown(intervalEdit, intervalUpDown), 1, 1);
  grid->addWidget(totalImages, 2, 0);
  grid->addLayout(EditWithUpDown(countEdit, countUpDown), 2, 1);
  layout->addLayout(grid);
  lokyra_dialog(this, "IDD_AUTO");

  GetOutputFolder(this, folder_, "Autoastro", true);
  block->Init(folder_, a.subfolderMode, a.nameFormat, a.prefix, types, a.fileType);
  UpdateSample();
  countEdit->setText(QString::number(unsigned(a.imageCount)));
  intervalEdit->setText(QString::number(unsigned(a.interval)));
  totalImages->setChecked(a.countLimitOn);
  everyFrame->setChecked(a.everyFrame);
  timeSlot->setChecked(!a.everyFrame);
  intervalEdit->setEnabled(!a.everyFrame);
  intervalUpDown->setEnabled(!a.everyFrame);
  countEdit->setEnabled(a.countLimitOn);
  countUpDown->setEnabled(a.countLimitOn);
  // Takes back the modified mark that UpdateSample set while the page was being filled.
  SetModified(false);

  block->changed = [this](QWidget*) { UpdateSample(); };
  // The clicked signal comes from the user and not from setChecked, so the enabled states above
  // had to be set by hand.
  connect(everyFrame, &QRadioButton::clicked, this, [this] {
    intervalEdit->setEnabled(false);
    intervalUpDown->setEnabled(false);
    SetModified();
  });
  connect(timeSlot, &QRadioButton::clicked, this, [this] {
    intervalEdit->setEnabled(true);
    intervalUpDown->setEnabled(true);
    SetModified();
  });
  connect(totalImages, &QCheckBox::toggled, this, [this](bool on) {
    countEdit->setEnabled(on);
    countUpDown->setEnabled(on);
    SetModified();
  });
  for (QLineEdit* e : {intervalEdit, countEdit}) connect(e, &QLineEdit::textChanged, this, [this] { SetModified(); });
}

void CAutoastroPage::UpdateSample() {
  const uint32_t id = block->FileTypeFormatId();
  const QString library = LibraryExtension(id);
  // Capture format 2 shows "fit" whatever type is selected, and so does any type without a known
  // extension.
  block->UpdateSample(captureFormat_ == 2 || library.isEmpty() ? QString("fit") : library);
  SetModified();
}

// The interval is checked only for timed capture and the count only when it is limited. The
// folder, interval and count members can already hold new values when a later check fails, but the
// profile and the shared settings are written only after the last check.
bool CAutoastroPage::OnApply() {
  if (!ValidateFolderField(block->base, folder_, this, LoText("ids_invaliddir")) ||
      !EnsureWritableFolder(folder_, this, block->base))
    return false;
  const bool every = everyFrame->isChecked(), limit = totalImages->isChecked();
  if (!every) {
    const std::optional<uint32_t> v = CheckedFieldValue(intervalEdit, 1, 86400);
    if (!v) return false;
    interval_ = int(*v);
  }
  if (limit) {
    const std::optional<uint32_t> v = CheckedFieldValue(countEdit, 1, 99999);
    if (!v) return false;
    count_ = int(*v);
  }
  const int subMode = block->sub->currentIndex();
  const std::optional<QString> prefix = block->CheckedPrefix();
  if (!prefix) return false;
  const QString type = StrippedFormatDescription(block->FileTypeText());
  if (Profile* p = EnvProfile()) {
    if (!folder_.isEmpty()) p->WriteString("Autoastro", "Path", folder_);
    p->WriteInt("Autoastro", "Subdir", subMode);
    p->WriteInt("Autoastro", "AutoastroAll", every ? 1 : 0);
    p->WriteInt("Autoastro", "bAutoastroTimes", limit ? 1 : 0);
    if (limit) p->WriteInt("Autoastro", "AutoastroTimes", count_);
    // The unused one of the two values keeps its stored number. The key's spelling has to match
    // the one under which it is read.
    if (!every) p->WriteInt("Autoastro", "AutoastroInteval", interval_);
  }
  ApplyCaptureFileSettings(block->FileTypeFormatId(), block->nameFormat->currentIndex(), type, &*prefix);
  CaptureFileSettings& s = TheCaptureFileSettings();
  SetAutoastroFolder(folder_, subMode);
  s.everyFrame = every;
  s.countLimitOn = limit;
  if (limit) s.imageCount = count_;
  if (!every) s.interval = interval_;
  return CPropertyPage::OnApply();
}

// ---- batch save ----------------------------------------------------------------------------------

CBatchSaveDlg::CBatchSaveDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("391");
  setWindowTitle("Batch Save");
  const bool astronomy = Env().astronomy;
  QStringList types;
  FillSaveFormatList(types);
  // Left unset here because both branches below assign them.
  int subMode, nameFormat;
  QString prefix, type;
  if (astronomy) {
    const AutoastroSettings a = GetAutoastroSettings();
    folder = a.folder, subMode = a.subfolderMode, nameFormat = a.nameFormat, prefix = a.prefix, type = a.fileType;
  } else {
    const CaptureFileSettings& s = TheCaptureFileSettings();
    // Outside the astronomy edition the folder comes from the "Auto" section, to which accept
    // writes it back.
    GetOutputFolder(parent, folder, "Auto", true);
    subMode = s.autoSubdir, nameFormat = s.nameFormat, prefix = s.prefix, type = s.fileType;
  }
  auto* layout = new QVBoxLayout(this);
  // The subfolder list has to fit the edition, since the mode loaded above is an index into it.
  // This is the only block here with sequence fields, which the next lines rely on.
  block = new CNamingBlock({astronomy ? CNamingBlock::SubList::Target : CNamingBlock::SubList::Date, true, true}, this);
  layout->addWidget(block);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lokyra_dialog(this, "IDD_BATCHSAVE");

  // Without a profile the numbering starts at 1 and is switched off.
  block->seqEdit->setText(QString::number(EnvProfile() ? EnvProfile()->GetInt("Auto", "SeqStart", 1) : 1));
  block->seqCheck->setChecked(EnvProfile() && EnvProfile()->GetInt("Auto", "SeqEnable", 0) != 0);
  block->Init(folder, subMode, nameFormat, prefix, types, type);
  // The start number matters only to name format 6, the running number. The first call is made by
  // hand because Init sends no signals.
  auto numbering = [this] { block->EnableNumbering(block->nameFormat->currentIndex() == 6); };
  numbering();
  UpdateSample();
  block->changed = [this, numbering](QWidget* w) {
    if (w == block->nameFormat) numbering();
    UpdateSample();
  };
}

void CBatchSaveDlg::UpdateSample() {
  const QString ext = LibraryExtension(block->FileTypeFormatId());
  if (!ext.isEmpty()) block->UpdateSample(ext);
}

// Each failed check returns before QDialog::accept, so the dialog stays open with the user's
// input.
void CBatchSaveDlg::accept() {
  QString path;
  if (!ValidateAndCreateFolder(block->base, path, this)) return;
  const int subMode = block->sub->currentIndex();
  const std::optional<QString> prefix = block->CheckedPrefix();
  if (!prefix) return;
  const int nameFormat = block->nameFormat->currentIndex();
  // With a time stamp format the numbering members and their profile entries stay as they were.
  if (nameFormat == 6) {
    numberingOn = block->seqCheck->isChecked();
    if (numberingOn) {
      // Text that does not parse counts as 0, the same number the sample shows.
      startNumber = UnsignedFieldValue(block->seqEdit).value_or(0);
      if (EnvProfile()) EnvProfile()->WriteInt("Auto", "SeqStart", int(startNumber));
    }
    if (EnvProfile()) EnvProfile()->WriteInt("Auto", "SeqEnable", numberingOn ? 1 : 0);
  }
  folder = path;
  // This hides the dialog and sets its result but does not destroy the controls at once, so the
  // fields can still be read below. A caller waiting in exec continues only after the settings are
  // stored.
  QDialog::accept();
  const QString type = StrippedFormatDescription(block->FileTypeText());
  const bool astronomy = Env().astronomy;
  if (Profile* p = EnvProfile()) {
    p->WriteInt(astronomy ? "Autoastro" : "Auto", "Subdir", subMode);
    p->WriteString(astronomy ? "Autoastro" : "Auto", "Path", folder);
  }
  ApplyCaptureFileSettings(block->FileTypeFormatId(), nameFormat, type, &*prefix);
  // Each edition keeps its own subfolder mode, because the same index means different folders in
  // the two lists.
  if (astronomy)
    SetAutoastroFolder(folder, subMode);
  else
    TheCaptureFileSettings().autoSubdir = subMode;
}
