/*
 * Keeps the naming and codec settings of recordings in the engine's registry key, turns them into
 * a folder and a free file name, and runs the dialogs that edit them. The load functions start
 * from the struct defaults and replace a field when its stored value passes a check, so a missing
 * store or a bad value still gives usable settings. The dialogs fill their fields from those
 * loaders. Their accept() overrides check the input, save it and then call QDialog::accept(); an
 * early return leaves the dialog open. Two dialogs share one RecordNaming record, so both load it
 * again just before saving.
 */
#include "app/engine/RecordNaming.h"

#include "app/engine/Source.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Clock.h"
#include "platform/win/Utf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>

namespace trelvo {

namespace {

// Bounds the search for a free name, so a full folder ends in an empty result instead of an
// endless loop. Sequence numbers stop at 9999, the last that fits the four digits of "%04d".
constexpr int kMaxTries = 10000;

QString U16(const std::u16string& s) { return QString::fromStdU16String(s); }

// Must be called after the other rows are in the layout, because the buttons are appended at its
// end. QDialog::accept is virtual, so connecting to it still runs the override of the dialog
// passed in.
QDialogButtonBox* OkCancel(QDialog* d, QLayout* layout) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  layout->addWidget(box);
  return box;
}

// Refuses with a message and the focus on the field.
void Refuse(QLineEdit* field, const QString& text) {
  ui::MessageBox(text, ui::Icon::Information);
  field->setFocus();
  field->selectAll();
}

// Settings and dialogs share this check, so a folder a dialog accepts is also accepted on the next
// load. Empty text fails it, which is how a stored empty folder goes back to meaning the default
// video folder.
bool IsAbsoluteFolderText(const QString& text) { return !text.isEmpty() && QDir::isAbsolutePath(text); }

// A form row whose label the text table names.
void AddRow(QFormLayout* form, QWidget* field, const char* key, const char* labelName) {
  // The label takes the field's parent, so the field must already have been created with the
  // dialog as its parent. The buddy link lets a shortcut in the label text move the focus to the
  // field.
  auto* label = new QLabel(LoText(key), field->parentWidget());
  label->setObjectName(labelName);
  label->setBuddy(field);
  form->addRow(label, field);
}

}  // namespace

// Each value is checked by itself, so one bad entry does not discard the others. The prefix must
// pass the same file name test as typed text, since it is later joined to a folder path.
RecordNaming LoadRecordNaming() {
  RecordNaming n;
  std::string key;
  const reg::Registry* store = EngineStore(key);
  if (!store) return n;
  auto text = [&](const char* name) -> std::optional<std::string> {
    const auto v = store->Get(reg::Scope::User, key, name);
    return v ? v->AsString() : std::nullopt;
  };
  auto dword = [&](const char* name) -> std::optional<uint32_t> {
    const auto v = store->Get(reg::Scope::User, key, name);
    return v ? v->AsDword() : std::nullopt;
  };
  if (const auto f = text("RecordFolder"); f && IsAbsoluteFolderText(QString::fromStdString(*f)))
    n.folder = win::Utf8ToUtf16(*f);
  if (const auto p = text("RecordPrefix"); p && !p->empty() && IsPlainFileName(QString::fromStdString(*p)))
    n.prefix = win::Utf8ToUtf16(*p);
  if (const auto d = dword("RecordDaySubfolder")) n.daySubfolder = *d != 0;
  // The test runs on the unsigned value before the cast to int, so a huge stored number cannot
  // turn into a negative mode. A stored 2 leaves the default, date and time.
  if (const auto m = dword("RecordNameMode"); m && *m <= RecordNaming::kSequence) n.nameMode = int(*m);
  return n;
}

// Writes all four values in one call, including those the caller did not change, so n should come
// from a fresh LoadRecordNaming(). A negative result from SetValues counts as failure.
bool SaveRecordNaming(const RecordNaming& n) {
  std::string key;
  reg::Registry* store = EngineStore(key);
  if (!store) return false;
  return store->SetValues(reg::Scope::User, key,
                          {{"RecordFolder", reg::Value::String(win::Utf16ToUtf8(n.folder))},
                           {"RecordPrefix", reg::Value::String(win::Utf16ToUtf8(n.prefix))},
                           {"RecordDaySubfolder", reg::Value::Dword(n.daySubfolder ? 1 : 0)},
                           {"RecordNameMode", reg::Value::Dword(uint32_t(n.nameMode))}}) >= 0;
}

// Reads the clock at the time of the call, so with the day subfolder on, two calls around midnight
// can give different folders. The folder is computed here, not created.
std::filesystem::path RecordFolderOf(const RecordNaming& n) {
  std::filesystem::path dir(win::Utf16ToUtf8(n.folder.empty() ? RecordFolder() : n.folder));
  if (n.daySubfolder) {
    const win::WallTime t = win::LocalWallTime();
    char day[16];
    // Zero padding keeps the folders in date order when sorted by name: month 3, day 7 ends in
    // "-03-07". Ten characters and the terminator fit the 16 bytes.
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", t.year, t.month, t.day);
    dir /= day;
  }
  return dir;
}

// Tests for existing files without creating one, so the name is free just at the moment of the
// check. An empty string means that all tries were taken, and the caller has to handle it.
std::string NextRecordName(const RecordNaming& n, const std::filesystem::path& folder) {
  const std::string prefix = win::Utf16ToUtf8(n.prefix);
  std::error_code ec;
  if (n.nameMode == RecordNaming::kSequence) {
    // Starts from 1 on each call and takes the first gap: with _0001 and _0003 present, the result
    // is _0002, not _0004.
    for (int i = 1; i < kMaxTries; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "_%04d.mp4", i);
      // The error_code overload does not throw. An error reads as "does not exist", as does a
      // folder that is not there yet, so the first number is then returned.
      if (!std::filesystem::exists(folder / (prefix + number), ec)) return prefix + number;
    }
    return {};
  }
  const win::WallTime t = win::LocalWallTime();
  char stamp[64];
  // The time is read once, before the loop, so all tries share one stamp. At 9:07:05 it ends in
  // "_090705".
  std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  for (int i = 0; i < kMaxTries; ++i) {
    char tail[32] = ".mp4";
    // The first try has no counter. A second recording within the same second gets "_1.mp4", the
    // next "_2.mp4".
    if (i) std::snprintf(tail, sizeof tail, "_%d.mp4", i);
    const std::string name = prefix + stamp + tail;
    if (!std::filesystem::exists(folder / name, ec)) return name;
  }
  return {};
}

// Refusing separators and the two dot names keeps a name inside the folder it is joined to.
// Control characters below 32 are refused as well.
bool IsPlainFileName(const QString& name) {
  if (name.isEmpty() || name == "." || name == "..") return false;
  for (const QChar c : name)
    if (c.unicode() < 32 || QStringLiteral("/\\:*?\"<>|").contains(c)) return false;
  return true;
}

QString WithRecordExtension(const QString& name, const QString& fallback) {
  // The size test demands something before the extension: "a.MP4" is kept, while ".mp4" alone has
  // four characters and becomes ".mp4.mp4" with the fallback "mp4".
  for (const char* ext : {".avi", ".mp4", ".ser"})
    if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive) && name.size() > 4) return name;
  return name + '.' + fallback;
}

// ---- recording options ----------------------------------------------------------------------

std::vector<std::pair<VideoWriter::Codec, QString>> RecordCodecs() {
  using C = VideoWriter::Codec;
  std::vector<std::pair<C, QString>> out;
  // This order is the order of the items in both codec boxes. Codecs without an encoder are left
  // out, so the list may be empty.
  for (const auto& [c, name] : {std::pair{C::kMpeg4, "MPEG-4"}, std::pair{C::kH264, "H.264"},
                                std::pair{C::kMjpeg, "Motion JPEG"}})
    if (VideoWriter::HasEncoder(c)) out.emplace_back(c, QString::fromLatin1(name));
  return out;
}

RecordOptions LoadRecordOptions() {
  RecordOptions o;
  std::string key;
  const reg::Registry* store = EngineStore(key);
  if (!store) return o;
  const auto v = store->Get(reg::Scope::User, key, "RecordCodec");
  const auto d = v ? v->AsDword() : std::nullopt;
  // A stored codec this build cannot write counts as missing.
  for (const auto& [c, name] : RecordCodecs())
    if (d && *d == uint32_t(c)) o.codec = c;
  return o;
}

bool SaveRecordOptions(const RecordOptions& o) {
  std::string key;
  reg::Registry* store = EngineStore(key);
  if (!store) return false;
  return store->SetValues(reg::Scope::User, key, {{"RecordCodec", reg::Value::Dword(uint32_t(o.codec))}}) >= 0;
}

CRecordOptionsDlg::CRecordOptionsDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_RECORDOPTIONS");
  setWindowTitle(LoText("ids_recordoptionstitle"));
  const RecordOptions o = LoadRecordOptions();
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  codec = new QComboBox(this);
  codec->setObjectName("codec");
  for (const auto& [c, name] : RecordCodecs()) {
    codec->addItem(name, int(c));
    // The item just added is at count() - 1. If no item matches, the box stays on its first entry,
    // which Qt selects by itself.
    if (c == o.codec) codec->setCurrentIndex(codec->count() - 1);
  }
  AddRow(form, codec, "ids_recordcodec", "codecLabel");
  layout->addLayout(form);
  OkCancel(this, layout);
}

void CRecordOptionsDlg::accept() {
  RecordOptions o;
  o.codec = VideoWriter::Codec(codec->currentData().toInt());
  // The index is -1 when no codec could be offered. Testing it first keeps the value made from the
  // empty item data from being saved.
  if (codec->currentIndex() < 0 || !SaveRecordOptions(o)) {
    ui::MessageBox(LoText("ids_recordoptionssavefail"), ui::Icon::Warning);
    return;
  }
  QDialog::accept();
}

// ---- File Name Options ---------------------------------------------------------------------

CRecordFileNameDlg::CRecordFileNameDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_RECORDFILENAME");
  setWindowTitle(LoText("ids_recordfilenametitle"));
  const RecordNaming n = LoadRecordNaming();
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  prefix = new QLineEdit(U16(n.prefix), this);
  prefix->setObjectName("prefix");
  mode = new QComboBox(this);
  mode->setObjectName("mode");
  // The items must stay in the order of NameMode, 0 for date and time and 1 for sequence, because
  // the index is used directly as the mode here and in accept().
  mode->addItems({LoText("ids_recordnamedatetime"), LoText("ids_recordnamesequence")});
  mode->setCurrentIndex(n.nameMode);
  AddRow(form, prefix, "ids_recordprefix", "prefixLabel");
  AddRow(form, mode, "ids_recordnamemode", "modeLabel");
  layout->addLayout(form);
  OkCancel(this, layout);
}

void CRecordFileNameDlg::accept() {
  const QString p = prefix->text().trimmed();
  if (!IsPlainFileName(p)) {
    Refuse(prefix, LoText("ids_recordprefixbad"));
    return;
  }
  // Loaded again so that the folder and day subfolder, which this dialog does not show, are
  // written back with their current values.
  RecordNaming n = LoadRecordNaming();
  n.prefix = p.toStdU16String();
  n.nameMode = mode->currentIndex() == RecordNaming::kSequence ? RecordNaming::kSequence : RecordNaming::kDateTime;
  if (!SaveRecordNaming(n)) {
    ui::MessageBox(LoText("ids_recordnamesavefail"), ui::Icon::Warning);
    return;
  }
  QDialog::accept();
}

// ---- Directory Options ---------------------------------------------------------------------

CRecordDirDlg::CRecordDirDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_RECORDDIR");
  setWindowTitle(LoText("ids_recorddirtitle"));
  const RecordNaming n = LoadRecordNaming();
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  // With no folder stored, the field shows the video folder, and OK then stores that path as a
  // chosen one.
  folder = new QLineEdit(U16(n.folder.empty() ? RecordFolder() : n.folder), this);
  folder->setObjectName("folder");
  auto* browse = new QPushButton(LoText("ids_recordbrowse"), this);
  browse->setObjectName("browse");
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(this, LoText("ids_recorddirpick"), folder->text());
    // Cancelling the picker returns an empty string, which must not wipe the typed folder.
    if (!dir.isEmpty()) folder->setText(QDir::toNativeSeparators(dir));
  });
  row->addWidget(folder);
  row->addWidget(browse);
  layout->addLayout(row);
  daySubfolder = new QCheckBox(LoText("ids_recorddaysubfolder"), this);
  daySubfolder->setObjectName("daySubfolder");
  daySubfolder->setChecked(n.daySubfolder);
  layout->addWidget(daySubfolder);
  OkCancel(this, layout);
}

void CRecordDirDlg::accept() {
  // The cleaned form is what gets stored: "/rec//a/../b" becomes "/rec/b". The check below looks
  // at the typed text.
  const QString f = QDir::cleanPath(folder->text().trimmed());
  if (!IsAbsoluteFolderText(folder->text().trimmed())) {
    Refuse(folder, LoText("ids_recordfolderbad"));
    return;
  }
  // Loaded again to keep the prefix and name mode that the file name dialog sets.
  RecordNaming n = LoadRecordNaming();
  n.folder = f.toStdU16String();
  n.daySubfolder = daySubfolder->isChecked();
  if (!SaveRecordNaming(n)) {
    ui::MessageBox(LoText("ids_recorddirsavefail"), ui::Icon::Warning);
    return;
  }
  QDialog::accept();
}

// ---- the name of one recording ---------------------------------------------------------------

CRecordNameDlg::CRecordNameDlg(QWidget* parent, bool rename, const QString& dir, const QString& file)
    : QDialog(parent) {
  setObjectName(rename ? "IDD_RECORDRENAME" : "IDD_RECORDFILE");
  setWindowTitle(LoText(rename ? "ids_recordrenametitle" : "ids_recordfiletitle"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // When renaming, folder and codec stay null, and accept() tells the two modes apart by that.
  // Otherwise dontShow stays null, so callers must test these pointers before use.
  if (!rename) {
    folder = new QLineEdit(dir, this);
    folder->setObjectName("folder");
    AddRow(form, folder, "ids_recordfolder", "folderLabel");
  }
  name = new QLineEdit(file, this);
  name->setObjectName("name");
  AddRow(form, name, "ids_recordname", "nameLabel");
  if (!rename) {
    codec = new QComboBox(this);
    codec->setObjectName("codec");
    const RecordOptions o = LoadRecordOptions();
    for (const auto& [c, text] : RecordCodecs()) {
      codec->addItem(text, int(c));
      if (c == o.codec) codec->setCurrentIndex(codec->count() - 1);
    }
    AddRow(form, codec, "ids_recordcodec", "codecLabel");
  }
  layout->addLayout(form);
  if (rename) {
    dontShow = new QCheckBox(LoText("ids_recorddontshow"), this);
    dontShow->setObjectName("dontShow");
    layout->addWidget(dontShow);
  }
  // Set before OK because accept() takes the folder from it when there is no folder field.
  path = std::filesystem::path(dir.toStdString()) / file.toStdString();
  OkCancel(this, layout);
}

// Checks everything before changing anything: a refused folder or name leaves both the stored
// codec and path as they were. It creates and renames no file itself.
void CRecordNameDlg::accept() {
  const QString dirText = folder ? folder->text().trimmed() : QString::fromStdString(path.parent_path().string());
  if (folder && !IsAbsoluteFolderText(dirText)) {
    Refuse(folder, LoText("ids_recordfolderbad"));
    return;
  }
  QString file = name->text().trimmed();
  if (!IsPlainFileName(file)) {
    Refuse(name, LoText("ids_recordnamebad"));
    return;
  }
  // A typed .avi, .mp4 or .ser chooses the container; other names become MPEG-4 files.
  file = WithRecordExtension(file, "mp4");
  const std::filesystem::path chosen = std::filesystem::path(QDir::cleanPath(dirText).toStdString()) / file.toStdString();
  std::error_code ec;
  // Tested after the extension is added, so typing "night" is refused when "night.mp4" is there.
  if (std::filesystem::exists(chosen, ec)) {
    Refuse(name, LoText("ids_recordnameexists"));
    return;
  }
  // A codec the user changed is kept for this and the next recordings; an unchanged one needs
  // no store.
  const auto chosenCodec = codec && codec->currentIndex() >= 0 ? VideoWriter::Codec(codec->currentData().toInt())
                                                               : LoadRecordOptions().codec;
  // When renaming there is no codec box, so both sides are the stored codec and nothing is saved.
  // The save comes before path is set, so a failed save leaves the old path in place.
  if (chosenCodec != LoadRecordOptions().codec && !SaveRecordOptions(RecordOptions{chosenCodec})) {
    ui::MessageBox(LoText("ids_recordoptionssavefail"), ui::Icon::Warning);
    return;
  }
  path = chosen;
  QDialog::accept();
}

}  // namespace trelvo
