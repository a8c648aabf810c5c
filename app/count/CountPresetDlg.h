// The preset dialogs every count method shares: the name prompt, the management dialog (list,
// rename, remove, import, export; OK stores the list in the member's profile value) and the
// preset menu (save, manage, then one entry a preset). A member's list is a PresetList over its
// record type; the dialogs see it through PresetListBase.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "app/widgets/NameDlg.h"
#include "app/count/CountPresets.h"

class Profile;
class QMenu;
class QPushButton;
class QTableWidget;

namespace count {

// Runs a modal dialog from a count dialog with the view's count dialogs kept open meanwhile.
class ModalRunner {
 public:
  virtual ~ModalRunner() = default;
  virtual int RunModal(QDialog* dialog) = 0;
};
int RunModalWith(ModalRunner* runner, QDialog* dialog);

// A member's list of presets.
class PresetListBase {
 public:
  explicit PresetListBase(const PresetMember& member) : member_(member) {}
  virtual ~PresetListBase() = default;
  const PresetMember& Member() const { return member_; }
  virtual size_t Size() const = 0;
  virtual std::u16string Name(size_t i) const = 0;
  virtual void Rename(size_t i, const std::u16string& name) = 0;
  virtual void Remove(size_t i) = 0;
  virtual void Clear() = 0;
  virtual Bytes Serialize() const = 0;
  // A preset file replaces the list: 0, or -4 / -5 as ShowPresetError takes them, 1 ignored.
  virtual int Import(const QString& path) = 0;
  // The profile value replaces the list when it holds presets (kept otherwise); false when a
  // value was there but did not read.
  virtual bool Load(const Profile* profile) = 0;

  std::vector<std::u16string> Names() const;
  bool Store(Profile* profile) const { return StorePresetBytes(profile, member_, Serialize()); }

 private:
  const PresetMember& member_;
};

template <class Record>
class PresetList : public PresetListBase {
 public:
  using Write = void (*)(nlohmann::json&, const Record&);
  using Read = void (*)(const nlohmann::json&, Record&);
  PresetList(const PresetMember& member, Write write, Read read) : PresetListBase(member), write_(write), read_(read) {}

  size_t Size() const override { return records.size(); }
  std::u16string Name(size_t i) const override { return i < records.size() ? records[i].name : std::u16string(); }
  void Rename(size_t i, const std::u16string& name) override {
    if (i < records.size()) records[i].name = name;
  }
  void Remove(size_t i) override {
    if (i < records.size()) records.erase(records.begin() + std::ptrdiff_t(i));
  }
  void Clear() override { records.clear(); }
  Bytes Serialize() const override { return SerializePresets<Record>(records, write_); }
  int Import(const QString& path) override {
    return ImportPresetFile<Record>(path, Member().extension, read_, records);
  }
  bool Load(const Profile* profile) override {
    Bytes bytes;
    if (!LoadPresetBytes(profile, Member(), bytes)) return true;
    auto got = DeserializePresets<Record>(bytes.data(), bytes.size(), read_);
    if (!got) return false;
    records = std::move(*got);
    return true;
  }
  // A fresh list of the same member.
  PresetList Fresh() const { return PresetList(Member(), write_, read_); }

  std::vector<Record> records;

 private:
  Write write_;
  Read read_;
};

// The name of a preset: trimmed, at most 63 characters, not empty; a name other than the one it
// started with must not be in the list (exact comparison).
class CCountPresetNameDlg : public CNameDlg {
 public:
  CCountPresetNameDlg(const QString& initial, std::vector<std::u16string> names, QWidget* parent = nullptr);
  std::u16string Name() const { return name.toStdU16String(); }

 protected:
  void accept() override;

 private:
  std::vector<std::u16string> names_;
  QString initial_;
};

// The management dialog ("IDD_COUNT_PRESET") over a working list that it was handed loaded.
class CCountPresetDlg : public QDialog {
 public:
  CCountPresetDlg(PresetListBase& list, Profile* profile, ModalRunner* runner, QWidget* parent = nullptr);

  void FillList();
  void OnRename();
  void OnRemove();
  void OnImport();
  void OnExport();

 protected:
  void accept() override;

 private:
  int SelectedRow() const;
  void UpdateButtons();

  PresetListBase& list_;
  Profile* profile_;
  ModalRunner* runner_;
  QTableWidget* table_;
  QPushButton* rename_;
  QPushButton* remove_;
  QPushButton* export_;
};

// The preset menu: "&Save..." (31528), "&Management..." (31561), a separator, then the items.
void FillPresetMenu(QMenu* menu, const std::vector<PresetMenuItem>& items);
// A preset menu button (control 1542) whose menu is rebuilt before it shows.
QPushButton* MakePresetButton(QWidget* parent, const QString& text);

// Save as preset: the name asked with `initial` proposed; false when refused (32 presets) or
// cancelled.
bool AskPresetName(QWidget* parent, ModalRunner* runner, const PresetListBase& list, const QString& initial,
                   std::u16string& name);
// Manage presets: the management dialog on a list freshly loaded from the profile; after its OK
// `own` is loaded again from the profile. True after OK.
template <class Record>
bool ManagePresets(QWidget* parent, ModalRunner* runner, Profile* profile, PresetList<Record>& own) {
  PresetList<Record> working = own.Fresh();
  working.Load(profile);
  CCountPresetDlg dlg(working, profile, runner, parent);
  if (RunModalWith(runner, &dlg) != QDialog::Accepted) return false;
  own.Clear();
  own.Load(profile);
  return true;
}

}  // namespace count
