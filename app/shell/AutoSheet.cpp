/*
 * Runs the timed capture wizard on a settings record that the caller owns and must keep alive
 * while the sheet exists. The sheet's constructor loads the record from the "Auto" profile section
 * before it creates the pages, because the pages fill their fields from it. Step 1 picks images or
 * AVI and the timing, and its nextId leads to either step 2 (naming of a series) or step 3 (the
 * AVI file), both of which end the wizard. Each page's validatePage checks the input, then stores
 * it in the record and the profile; returning false keeps the user on the page.
 */
#include "app/shell/AutoSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/widgets/FileNameUtils.h"
#include "app/widgets/FileDialogs.h"
#include "app/widgets/UpDownField.h"
#include "app/shell/CaptureFiles.h"
#include "app/widgets/ControlId.h"
#include "app/widgets/EditBrowse.h"
#include "app/shell/NamingPages.h"
#include "app/core/Profile.h"
#include "app/shell/Settings.h"
#include "app/view/ViewEnv.h"
#include "app/view/CaptureEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// Without a profile the default is used and WriteAuto does nothing, so the wizard still works but
// remembers nothing.
int ReadAuto(const char* key, int def) { return EnvProfile() ? EnvProfile()->GetInt("Auto", key, def) : def; }
void WriteAuto(const char* key, int v) {
  if (EnvProfile()) EnvProfile()->WriteInt("Auto", key, v);
}

// At most 259 UTF-16 units are copied, so the array needs room for those and a closing zero. The
// fill wipes what a longer earlier path would leave behind the new text.
void SetPath(AutoCaptureSettings* r, const QString& path) {
  const std::u16string text = path.left(259).toStdU16String();
  std::fill(std::begin(r->path), std::end(r->path), u'\0');
  std::copy(text.begin(), text.end(), r->path);
}

// Empty, non-numeric or overflowing text gives 0, which lies below the ranges DataExchange asks
// for.
int FieldInt(const QLineEdit* e) {
  bool ok = false;
  const int v = e->text().trimmed().toInt(&ok);
  return ok ? v : 0;
}

}  // namespace

CAutoSheet::CAutoSheet(bool rawCapture, AutoCaptureSettings* settings, QWidget* videoWindow)
    : QWizard(videoWindow), raw(rawCapture), record(settings) {
  setObjectName("IDD_AUTO");
  setWindowTitle(LoText("ids_tl"));
  setWizardStyle(QWizard::ClassicStyle);
  setOption(QWizard::NoBackButtonOnStartPage);
  record->avi = ReadAuto("Avi", 0) != 0;
  record->mjpg = ReadAuto("Mjpg", 0) != 0;
  record->numberingOn = 0;
  record->everyFrame = ReadAuto("CaptureAll", 0);
  record->countLimit = ReadAuto("Limit", 1);
  // The clamps bring stored values back into the ranges the pages accept: a Slot of 0 becomes 1, a
  // Quality of 10 becomes 25.
  record->interval = std::clamp(ReadAuto("Slot", 6), 1, 86400);
  record->imageCount = std::clamp(ReadAuto("Times", 100), 1, 99999);
  record->startNumber = 1;
  record->quality = std::clamp(ReadAuto("Quality", 100), 25, 100);
  record->frameRate = std::clamp(ReadAuto("FrameRate", 5), 1, 30);
  SetPath(record, {});
  // The page constructors read the record, so they must come after the loading above.
  step1 = new CAutoStep1Page(this);
  step2 = new CAutoStep2Page(this);
  step3 = new CAutoStep3Page(this);
  setPage(kStep1, step1);
  setPage(kStep2, step2);
  setPage(kStep3, step3);
  setStartId(kStep1);
}

// After a cancel the record still holds what the constructor loaded and the pages stored, so the
// caller must go by the result and not by the record.
int CAutoSheet::DoModal() { return exec() == QDialog::Accepted ? kWizardFinish : 2; }

// ---- step 1 --------------------------------------------------------------------------------------

CAutoStep1Page::CAutoStep1Page(CAutoSheet* sheet) : QWizardPage(sheet), sheet_(sheet) {
  setObjectName(QString::number(CAutoSheet::kStep1));
  setTitle(LoText("ids_tl"));
  auto* grid = new QGridLayout(this);
  image = WithControlId(new QRadioButton("Image", this), 1206);
  avi = WithControlId(new QRadioButton("AVI", this), 1029);
  auto* kind = new QWidget(this);  // its own radio group
  auto* kindLayout = new QHBoxLayout(kind);
  // Radio buttons exclude one another among the children of one parent. With a parent of their
  // own, choosing AVI does not clear the choice between every frame and time slot.
  image->setParent(kind), avi->setParent(kind);
  kindLayout->addWidget(image);
  kindLayout->addWidget(avi);
  everyFrame = WithControlId(new QRadioButton("Capture every frame", this), 1197);
  timeSlot = WithControlId(new QRadioButton("Time slot(second)", this), 1207);
  intervalEdit = WithControlId(new QLineEdit(this), 1027);
  totalImages = WithControlId(new QCheckBox("Total Images", this), 1030);
  countEdit = WithControlId(new QLineEdit(this), 1034);
  // The bounds of both fields repeat those of the sheet's clamps and of DataExchange; change them
  // together.
  intervalUpDown = AttachUpDown(intervalEdit, 1149, 1, 86400);
  countUpDown = AttachUpDown(countEdit, 1167, 1, 99999);
  grid->addWidget(kind, 0, 0, 1, 2);
  grid->addWidget(everyFrame, 1, 0);
  grid->addWidget(timeSlot, 2, 0);
  grid->addLayout(EditWithUpDown(intervalEdit, intervalUpDown), 2, 1);
  grid->addWidget(totalImages, 3, 0);
  grid->addLayout(EditWithUpDown(countEdit, countUpDown), 3, 1);
  lokyra_dialog(this, "IDD_AUTO");

  const AutoCaptureSettings* r = sheet->record;
  image->setChecked(!r->avi);
  avi->setChecked(r->avi);
  // Five characters are just enough for the upper bounds 86400 and 99999.
  intervalEdit->setMaxLength(5);
  countEdit->setMaxLength(5);
  intervalEdit->setText(QString::number(r->interval));
  countEdit->setText(QString::number(r->imageCount));
  totalImages->setChecked(r->countLimit != 0);
  countEdit->setEnabled(r->countLimit != 0);
  countUpDown->setEnabled(r->countLimit != 0);
  everyFrame->setChecked(r->everyFrame != 0);
  timeSlot->setChecked(r->everyFrame == 0);
  intervalEdit->setEnabled(r->everyFrame == 0);
  intervalUpDown->setEnabled(r->everyFrame == 0);

  // The timing choice goes into the record at the click, because validatePage saves everyFrame
  // from the record and does not look at these two buttons.
  connect(everyFrame, &QRadioButton::clicked, this, [this] {
    sheet_->record->everyFrame = 1;
    intervalEdit->setEnabled(false);
    intervalUpDown->setEnabled(false);
  });
  connect(timeSlot, &QRadioButton::clicked, this, [this] {
    sheet_->record->everyFrame = 0;
    intervalEdit->setEnabled(true);
    intervalUpDown->setEnabled(true);
  });
  connect(totalImages, &QCheckBox::clicked, this, [this] {
    // DataExchange sets countLimit before it checks any range, so the lines below see the new
    // state even when a field holds a bad number. Its result is not needed here.
    DataExchange();
    countEdit->setEnabled(sheet_->record->countLimit != 0);
    countUpDown->setEnabled(sheet_->record->countLimit != 0);
  });
}

// Asked again whenever the wizard needs the following page, so the path follows the radio button
// at once.
int CAutoStep1Page::nextId() const { return image->isChecked() ? CAutoSheet::kStep2 : CAutoSheet::kStep3; }

bool CAutoStep1Page::DataExchange() {
  AutoCaptureSettings* r = sheet_->record;
  r->countLimit = totalImages->isChecked() ? 1 : 0;
  // The count is checked only once the interval has passed, and both are checked even while their
  // fields are disabled.
  return DDV_IntRangeMsg(true, intervalEdit, r->interval, FieldInt(intervalEdit), 1, 86400) &&
         DDV_IntRangeMsg(true, countEdit, r->imageCount, FieldInt(countEdit), 1, 99999);
}

bool CAutoStep1Page::validatePage() {
  AutoCaptureSettings* r = sheet_->record;
  // Set before the checks; steps 2 and 3 read it to tell whether they apply.
  r->avi = !image->isChecked();
  if (!DataExchange()) return false;
  // The profile is written only after the checks passed. The flag is stored as 1 or 0, which the
  // constructor reads back with != 0.
  WriteAuto("Avi", r->avi);
  WriteAuto("CaptureAll", r->everyFrame);
  WriteAuto("Limit", r->countLimit);
  WriteAuto("Slot", r->interval);
  WriteAuto("Times", r->imageCount);
  return true;
}

// ---- step 2 --------------------------------------------------------------------------------------

CAutoStep2Page::CAutoStep2Page(CAutoSheet* sheet) : QWizardPage(sheet), sheet_(sheet) {
  setObjectName(QString::number(CAutoSheet::kStep2));
  setTitle(LoText("ids_tl"));
  auto* layout = new QVBoxLayout(this);
  block = new CNamingBlock({CNamingBlock::SubList::Date, true, true, 1167}, this);
  block->seqCheck->setObjectName("1059");
  layout->addWidget(block);
  lokyra_dialog(this, "IDD_AUTO");
}

void CAutoStep2Page::initializePage() {
  // The wizard calls this each time the page is entered going forward. The guard keeps the user's
  // edits after Back and Next.
  if (initialised_) return;
  const CaptureFileSettings& s = TheCaptureFileSettings();
  QStringList types;
  QString current;
  if (sheet_->raw) {
    types = RawTypeList(Env().astronomy);
    current = s.rawFileType;
  } else {
    FillSaveFormatList(types);
    current = s.fileType;
  }
  block->seqEdit->setText(QString::number(ReadAuto("SeqStart", 1)));
  block->seqCheck->setChecked(ReadAuto("SeqEnable", 0) != 0);
  QString base;
  GetOutputFolder(this, base, "Auto", true);
  SetPath(sheet_->record, base);
  block->Init(base, s.autoSubdir, s.nameFormat, s.prefix, types, current);
  // Must be set before UpdateSample, which returns at once while it is false.
  initialised_ = true;
  // Index 6 is the running-number name format, the one that uses the start number.
  block->EnableNumbering(block->nameFormat->currentIndex() == 6);
  UpdateSample();
  // Installed after Init, so filling the block does not come through here.
  block->changed = [this](QWidget* w) {
    if (w == block->nameFormat) block->EnableNumbering(block->nameFormat->currentIndex() == 6);
    UpdateSample();
  };
}

void CAutoStep2Page::UpdateSample() {
  if (!initialised_) return;
  const bool astronomy = Env().astronomy;
  // The sample's extension is passed without a dot. Raw captures show fit in the astronomy
  // edition, otherwise raw for id 66 and dng for any other id. For other captures an id the
  // library has no extension for falls back to fit in astronomy and stays empty elsewhere.
  const uint32_t id = block->FileTypeFormatId();
  QString ext;
  if (sheet_->raw)
    ext = astronomy ? "fit" : (id == 66 ? "raw" : "dng");
  else if (ext = LibraryExtension(id); ext.isEmpty() && astronomy)
    ext = "fit";
  block->UpdateSample(ext);
}

bool CAutoStep2Page::validatePage() {
  AutoCaptureSettings* r = sheet_->record;
  // An AVI capture takes its path from step 3, so nothing here may overwrite the record.
  if (r->avi) return true;
  QString path;
  if (!ValidateAndCreateFolder(block->base, path, this)) return false;
  SetPath(r, path);
  const int subMode = block->sub->currentIndex();
  const std::optional<QString> prefix = block->CheckedPrefix();
  // Folder and prefix are both checked before the first WriteAuto, so a refused prefix leaves
  // those entries as they were.
  if (!prefix) return false;
  const int nameFormat = block->nameFormat->currentIndex();
  // With any other format numberingOn keeps the 0 set by the sheet's constructor, and the stored
  // numbering entries stay as they are.
  if (nameFormat == 6) {
    r->numberingOn = block->seqCheck->isChecked();
    if (r->numberingOn) {
      // A start field that yields no value counts as 0.
      r->startNumber = int32_t(UnsignedFieldValue(block->seqEdit).value_or(0));
      WriteAuto("SeqStart", r->startNumber);
    }
    WriteAuto("SeqEnable", r->numberingOn);
  }
  QString type = block->FileTypeText();
  StripFormatDescription(type);
  WriteAuto("Subdir", subMode);
  // The shared naming record is changed along with the profile, since file names are built from
  // the record: MakeAutoCaptureFileName passes this mode to AppendDateFolder.
  TheCaptureFileSettings().autoSubdir = subMode;
  // An empty path does not replace the folder remembered from an earlier run.
  if (!path.isEmpty() && EnvProfile()) EnvProfile()->WriteString("Auto", "Path", path);
  ApplyCaptureFileSettings(block->FileTypeFormatId(), nameFormat, type, &*prefix);
  NoteCaptureFormat();
  return true;
}

// ---- step 3 --------------------------------------------------------------------------------------

CAutoStep3Page::CAutoStep3Page(CAutoSheet* sheet) : QWizardPage(sheet), sheet_(sheet) {
  setObjectName(QString::number(CAutoSheet::kStep3));
  setTitle(LoText("ids_tl"));
  auto* form = new QFormLayout(this);
  file = WithControlId(new CMFCEditBrowseCtrlEx(this), 1035);
  file->mode = CMFCEditBrowseCtrlEx::Mode::File;
  file->saveMode = true;
  file->defaultExtension = "avi";
  file->filter = FilterToNameFilters(BuildFileDialogFilter(filetypes::kAvi)).join(";;");
  none = WithControlId(new QRadioButton("None", this), 1197);
  mjpg = WithControlId(new QRadioButton("MJPG", this), 1207);
  quality = WithControlId(new QLineEdit(this), 1039);
  frameRate = WithControlId(new QLineEdit(this), 1041);
  qualityUpDown = AttachUpDown(quality, 1149, 1, 100);
  frameRateUpDown = AttachUpDown(frameRate, 1167, 1, 30);
  form->addRow("File:", file);
  auto* compression = new QHBoxLayout;
  compression->addWidget(none);
  compression->addWidget(mjpg);
  form->addRow("Compression", compression);
  form->addRow("Quality (25-100):", EditWithUpDown(quality, qualityUpDown));
  form->addRow("Frame Rate:", EditWithUpDown(frameRate, frameRateUpDown));
  form->addRow("", new QLabel("(FPS)", this));
  lokyra_dialog(this, "IDD_AUTO");
  const AutoCaptureSettings* r = sheet->record;
  none->setChecked(!r->mjpg);
  mjpg->setChecked(r->mjpg);
  quality->setMaxLength(3);
  frameRate->setMaxLength(2);
  quality->setText(QString::number(r->quality));
  frameRate->setText(QString::number(unsigned(r->frameRate)));
  // Quality matters for MJPG only, so its field and arrows follow that button from the start.
  quality->setEnabled(r->mjpg);
  qualityUpDown->setEnabled(r->mjpg);
  auto enableQuality = [this](bool on) {
    quality->setEnabled(on);
    qualityUpDown->setEnabled(on);
  };
  // A switch toggles both buttons, and both handlers agree: going to MJPG sends none off and mjpg
  // on, and each of them enables the field.
  connect(none, &QRadioButton::toggled, this, [enableQuality](bool on) { enableQuality(!on); });
  connect(mjpg, &QRadioButton::toggled, this, enableQuality);
}

bool CAutoStep3Page::validatePage() {
  AutoCaptureSettings* r = sheet_->record;
  // An image series has been dealt with by step 2; the file field may then be empty.
  if (!r->avi) return true;
  QString path;
  if (!ValidateFolderField(file, path, this, LoText("ids_stepdir"))) return false;
  // The extension is completed before the existence test, so the question below is about the file
  // that will really be written. "clip.AVI" passes as it is.
  if (!path.endsWith(".avi", Qt::CaseInsensitive)) EnsureExtension(path, "avi");
  // asprintf reads %s as UTF-8, hence the conversion of both the text and the path. Any answer but
  // Yes keeps the page open so that another name can be chosen.
  if (QFileInfo::exists(path) &&
      ui::MessageBox(QString::asprintf(LoText("ids_savedlgreplace").toUtf8().constData(), path.toUtf8().constData()),
                     ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES)
    return false;
  if (!EnsureWritableFolder(QFileInfo(path).path(), this, file)) return false;
  const bool withMjpg = mjpg->isChecked();
  std::optional<uint32_t> q;
  // With None the quality field is not checked and q stays empty, so a bad number in the disabled
  // field cannot block Finish.
  if (withMjpg && !(q = CheckedFieldValue(quality, 25, 100))) return false;
  const std::optional<uint32_t> rate = CheckedFieldValue(frameRate, 1, 30);
  if (!rate) return false;
  // The record changes only from here on, after every check has passed, so a refused page leaves
  // it untouched.
  r->mjpg = withMjpg;
  if (q) r->quality = int32_t(*q);
  r->frameRate = int32_t(*rate);
  SetPath(r, path);
  WriteAuto("Mjpg", r->mjpg);
  // With None this writes back the quality the record already had, so the setting survives for the
  // next MJPG capture.
  WriteAuto("Quality", r->quality);
  WriteAuto("FrameRate", r->frameRate);
  return true;
}
