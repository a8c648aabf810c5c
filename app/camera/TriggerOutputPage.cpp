/*
 * Chooses where triggered frames go and how files saved to disk are named, and stores both in the
 * shared capture file settings and the profile. The option half loads stored values in its
 * constructor, before its control pointers are set. The page constructor then builds the controls
 * and fills in those pointers, and InitControls moves the values into them when the page is first
 * shown. From then on the page's handlers keep the option's fields and the enabled states in step
 * with the user, and Apply reads the controls back. A refused folder or prefix makes Apply return
 * false.
 */
#include "app/camera/TriggerOutputPage.h"

#include "app/shell/CaptureFiles.h"
#include "app/widgets/ControlId.h"
#include "app/widgets/EditBrowse.h"
#include "app/shell/NamingPages.h"
#include "app/core/Profile.h"
#include "app/shell/Settings.h"
#include "app/view/ViewEnv.h"
#include "app/widgets/UpDownField.h"
#include "platform/lokyra/Lokyra.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <climits>

namespace {

// Index of the numbered entry in the name format list. It is compared with currentIndex, so it
// must follow any reordering of that list.
constexpr int kNumbered = 6;

}  // namespace

CSequenceOption::CSequenceOption(int k, QWidget* h) : kind(k), host(h) {
  CaptureFileSettings& s = TheCaptureFileSettings();
  destination = s.triggerDestination;
  if (IsRaw())
    fileTypes = RawTypeList(Env().astronomy);
  else
    FillSaveFormatList(fileTypes);
  // Astronomy mode keeps its own folder, naming and subfolder values, while the destination read
  // above is shared by both modes.
  if (Env().astronomy) {
    const AutoastroSettings a = GetAutoastroSettings();
    folder = a.folder, prefix = a.prefix, nameFormat = a.nameFormat, fileType = a.fileType;
    subfolderMode = a.subfolderMode;
  } else {
    prefix = s.prefix;
    fileType = IsRaw() ? s.rawFileType : s.fileType;
    nameFormat = s.nameFormat;
    subfolderMode = s.autoSubdir;
    // The page lists its widget base before this class, so host is already a constructed widget
    // when its window is asked for here.
    GetOutputFolder(host ? host->window() : nullptr, folder, "Auto", true);
  }
}

bool CSequenceOption::InitControls() {
  lokyra_dialog(host, "IDD_AUTO");
  startSpin->SetRange(0, INT_MAX);
  const Profile* p = EnvProfile();
  // Without a profile the start number is 1 and the check box is off.
  block->seqEdit->setText(QString::number(p ? p->GetInt("Sequence", "SeqStart", 1) : 1));
  block->seqCheck->setChecked(p && p->GetInt("Sequence", "SeqEnable", 0) != 0);
  // Raw captures can only go to disk, so the choice is shown fixed. The destination field keeps
  // its stored value, and Apply therefore writes back the user's choice for other formats
  // unchanged.
  if (IsRaw()) {
    saveToDisk->setChecked(true);
    videoWindow->setChecked(false);
    newWindow->setChecked(false);
    for (QRadioButton* r : {videoWindow, newWindow, saveToDisk}) r->setEnabled(false);
  } else {
    if (!(p && p->GetInt("Settings", "TriggerSeqNew", 0) != 0)) newWindow->hide();
    videoWindow->setChecked(destination == 0);
    newWindow->setChecked(destination == 1);
    saveToDisk->setChecked(destination == 2);
  }
  block->Init(folder, subfolderMode, nameFormat, prefix, fileTypes, fileType);
  formatId = block->FileTypeFormatId();
  // Must be set before UpdateSample, which returns at once while it is false. The format id is
  // also needed by then, because the sample's extension comes from it.
  initialised = true;
  UpdateSample();
  UpdateDestinationControls();
  return true;
}

// The naming controls need the disk destination, and the number controls also need the numbered
// format. Destination 2 with format 6 enables both groups, destination 2 with format 3 only the
// first, and destination 0 neither. For raw captures the states are left alone.
void CSequenceOption::UpdateDestinationControls() {
  if (IsRaw()) return;
  const bool disk = destination == 2;
  for (QWidget* w : {static_cast<QWidget*>(block->nameFormat), static_cast<QWidget*>(block->base),
                     static_cast<QWidget*>(block->fileType), static_cast<QWidget*>(block->prefix),
                     static_cast<QWidget*>(block->sub)})
    w->setEnabled(disk);
  const bool numbered = disk && block->nameFormat->currentIndex() == kNumbered;
  for (QWidget* w : {static_cast<QWidget*>(startSpin), static_cast<QWidget*>(block->seqEdit),
                     static_cast<QWidget*>(block->seqCheck)})
    w->setEnabled(numbered);
}

uint32_t CSequenceOption::GetFileTypeFormatId() const { return block->FileTypeFormatId(); }

void CSequenceOption::UpdateSample() {
  if (!initialised) return;
  QString extension = LibraryExtension(formatId);
  // A format without a library extension falls back to the text shown in the file type list.
  if (extension.isEmpty()) extension = StrippedFormatDescription(block->FileTypeText());
  block->UpdateSample(extension);
}

// The folder and prefix are checked before this method writes any setting or profile value, so a
// refusal here leaves the stored numbering, destination and format as they were.
bool CSequenceOption::Apply() {
  if (!ValidateAndCreateFolder(block->base, folder, host)) return false;
  subfolderMode = block->sub->currentIndex();
  const std::optional<QString> pre = block->CheckedPrefix();
  if (!pre) return false;
  prefix = *pre;
  CaptureFileSettings& s = TheCaptureFileSettings();
  Profile* p = EnvProfile();
  nameFormat = block->nameFormat->currentIndex();
  if (nameFormat == kNumbered) {
    s.triggerNumbering = block->seqCheck->isChecked();
    // The start number is stored only while numbering is ticked, and a field without a usable
    // number counts as 0. Unticking writes SeqEnable 0 and leaves the earlier SeqStart in the
    // profile.
    if (s.triggerNumbering) {
      s.triggerStart = int(UnsignedFieldValue(block->seqEdit).value_or(0));
      if (p) p->WriteInt("Sequence", "SeqStart", s.triggerStart);
    }
    if (p) p->WriteInt("Sequence", "SeqEnable", s.triggerNumbering ? 1 : 0);
  }
  fileType = StrippedFormatDescription(block->FileTypeText());
  s.triggerDestination = destination;
  if (p) p->WriteInt("Auto", "seqmode", destination);
  // Frames that are only displayed need no files: the destination and numbering are stored by now,
  // but the folder, subfolder mode and file format settings keep their former values.
  if (!IsRaw() && destination != 2) return true;
  const char* section = Env().astronomy ? "Autoastro" : "Auto";
  if (p) {
    p->WriteInt(section, "Subdir", subfolderMode);
    if (!folder.isEmpty()) p->WriteString(section, "Path", folder);
  }
  // formatId is not read from the list here; it is the value InitControls or the last file type
  // change left.
  ApplyCaptureFileSettings(formatId, nameFormat, fileType, &prefix);
  if (Env().astronomy)
    SetAutoastroFolder(folder, subfolderMode);
  else
    s.autoSubdir = subfolderMode;
  return true;
}

// ---- page -----------------------------------------------------------------------------------------

COutputPage::COutputPage(CTriggerSheet* sheet, int captureFormat)
    : CTriggerSheetPage(sheet, "1611", LoText("ids_ioctrlop")), CSequenceOption(captureFormat, this) {
  auto* layout = new QVBoxLayout(this);
  videoWindow = WithControlId(new QRadioButton("Show in the video window", this), 1638);
  newWindow = WithControlId(new QRadioButton("Show in a new window", this), 1492);
  saveToDisk = WithControlId(new QRadioButton("Save to disk", this), 1495);
  for (QRadioButton* r : {videoWindow, newWindow, saveToDisk}) layout->addWidget(r);
  block = new CNamingBlock({Env().astronomy ? CNamingBlock::SubList::Target : CNamingBlock::SubList::Date, true, true},
                           this);
  layout->addWidget(block);
  layout->addStretch(1);
  // The start number's spin sits beside its edit.
  startSpin = WithControlId(new CUpDownCtrl(block->seqEdit, true, block), 1149);
  if (auto* form = qobject_cast<QFormLayout*>(block->layout())) {
    // The row is looked up before removeWidget, since the form no longer knows the edit's position
    // afterwards. It stays -1 when the edit is not in the form, and the layout is then left alone.
    int row = -1;
    QFormLayout::ItemRole role;
    form->getWidgetPosition(block->seqEdit, &row, &role);
    if (row >= 0) {
      auto* field = new QHBoxLayout;
      form->removeWidget(block->seqEdit);
      field->addWidget(block->seqEdit, 1);
      field->addWidget(startSpin);
      form->setLayout(row, QFormLayout::FieldRole, field);
    }
  }
  // The clicked signal comes from the user and not from setChecked, so InitControls can set the
  // buttons without marking the page modified.
  connect(videoWindow, &QRadioButton::clicked, this, [this] { OnDestination(0); });
  connect(newWindow, &QRadioButton::clicked, this, [this] { OnDestination(1); });
  connect(saveToDisk, &QRadioButton::clicked, this, [this] { OnDestination(2); });
}

void COutputPage::OnInitDialog() {
  InitControls();
  // Connected after InitControls, so filling the naming block does not reach OnNamingChanged.
  block->changed = [this](QWidget* source) { OnNamingChanged(source); };
}

void COutputPage::OnDestination(int value) {
  if (IsRaw()) return;
  destination = value;
  UpdateDestinationControls();
  SetModified();
}

void COutputPage::OnNamingChanged(QWidget* source) {
  // The id has to be refreshed before UpdateSample below, which derives the extension from it.
  if (source == block->fileType) formatId = GetFileTypeFormatId();
  if (source == block->nameFormat) {
    nameFormat = block->nameFormat->currentIndex();
    const bool numbered = nameFormat == kNumbered && destination == 2;
    for (QWidget* w : {static_cast<QWidget*>(startSpin), static_cast<QWidget*>(block->seqEdit),
                       static_cast<QWidget*>(block->seqCheck)})
      w->setEnabled(numbered);
  }
  UpdateSample();
  SetModified();
}

bool COutputPage::OnApply() {
  if (!Apply()) return false;
  // Remembers the tab showing at the time of the apply, which need not be this one. The sheet's
  // constructor reads it back as the start page.
  if (Profile* p = Sheet()->Args().profile) p->WriteInt("IoControl", "Page", Sheet()->ActivePageIndex());
  return CPropertyPage::OnApply();
}
