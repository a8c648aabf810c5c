/*
 * Works out which keys run which command by laying the user's changes over a fixed table of
 * defaults. An entry in changed_ is the command's whole key list, so it replaces the defaults
 * instead of adding to them, and an empty entry means the command has no key. Keys, All and
 * CommandOf compute their answer afresh from the table and changed_. Assign and Remove start from
 * the list Keys gives and write the result to changed_, which Load and Save carry to and from one
 * profile string.
 */
#include "app/frame/Shortcuts.h"

#include <QStringList>

#include "app/core/CommandIds.h"
#include "app/core/Profile.h"

namespace {

// The accelerator tables of both editions; where a command has no key of its own it takes the
// platform's standard one.
struct AcceleratorRow {
  uint32_t id;
  QKeySequence::StandardKey standard;  // UnknownKey: the text keys only
  const char* keys;                    // portable texts, '|' between keys; may be empty
  // The row is skipped when the map was built for astronomy, so there the command has no default
  // key.
  bool microscopyOnly;
};

constexpr AcceleratorRow kAccelerators[] = {
    {cmd::kFileOpen, QKeySequence::Open, "", false},
    {cmd::kFileSave, QKeySequence::Save, "", false},
    {cmd::kQuickSave, QKeySequence::UnknownKey, "F4|Ctrl+Q", false},
    {cmd::kUndoBackward, QKeySequence::Undo, "Ctrl+Z", false},
    {cmd::kUndoForward, QKeySequence::Redo, "Ctrl+Y|Ctrl+Shift+Z", false},
    {cmd::kEditCut, QKeySequence::Cut, "", false},
    {cmd::kEditCopy, QKeySequence::Copy, "", false},
    {cmd::kEditPaste, QKeySequence::Paste, "", false},
    {cmd::kEditDelete, QKeySequence::Delete, "", false},
    {cmd::kSelectAll, QKeySequence::SelectAll, "", false},
    {cmd::kDeselectAll, QKeySequence::UnknownKey, "Ctrl+D", false},
    {cmd::kStitch, QKeySequence::UnknownKey, "Ctrl+Shift+T", false},
    {cmd::kThumbnail, QKeySequence::UnknownKey, "Ctrl+T", false},
    {cmd::kBrowse, QKeySequence::UnknownKey, "Ctrl+B", false},
    {cmd::kPreferences, QKeySequence::UnknownKey, "Ctrl+P", false},
    {cmd::kFreeze, QKeySequence::UnknownKey, "Pause", false},
    {cmd::kZoom100Key, QKeySequence::UnknownKey, "Ctrl+1", false},
    {cmd::kZoom50Key, QKeySequence::UnknownKey, "Ctrl+2", false},
    {cmd::kZoom33Key, QKeySequence::UnknownKey, "Ctrl+3", false},
    {cmd::kZoom25Key, QKeySequence::UnknownKey, "Ctrl+4", false},
    {cmd::kZoom20Key, QKeySequence::UnknownKey, "Ctrl+5", false},
    {cmd::kFitWindowKey, QKeySequence::UnknownKey, "Ctrl+0", false},
    {cmd::kZoomIn, QKeySequence::ZoomIn, "", false},
    {cmd::kZoomOut, QKeySequence::ZoomOut, "", false},
    {cmd::kEdf, QKeySequence::UnknownKey, "Ctrl+F", true},
    {cmd::kOpenInExternalApp, QKeySequence::UnknownKey, "F7", true},
    {cmd::kCurrentReport, QKeySequence::UnknownKey, "F10", true},
    {cmd::kCompare, QKeySequence::UnknownKey, "Ctrl+M", true},
    {cmd::kManualCount, QKeySequence::UnknownKey, "Ctrl+Shift+M", true},
    {cmd::kInsertIntoDatabase, QKeySequence::UnknownKey, "Ctrl+I", true},
};

constexpr const char* kKeyboardSection = "Workspace\\Keyboard-0";
constexpr const char* kKeyboardEntry = "Accelerators";

}  // namespace

// For kUndoForward the platform's Redo bindings come first, then Ctrl+Y and Ctrl+Shift+Z, each
// only if the platform's list lacks it. An id without a row gives an empty list.
QList<QKeySequence> ShortcutMap::Defaults(uint32_t id) const {
  QList<QKeySequence> keys;
  for (const AcceleratorRow& d : kAccelerators) {
    if (d.id != id || (d.microscopyOnly && astronomy_)) continue;
    if (d.standard != QKeySequence::UnknownKey) keys = QKeySequence::keyBindings(d.standard);
    // The text keys add to the platform's where it lacks them.
    for (const QString& k : QString::fromLatin1(d.keys).split('|', Qt::SkipEmptyParts))
      if (const QKeySequence key = QKeySequence::fromString(k, QKeySequence::PortableText); !keys.contains(key))
        keys << key;
  }
  return keys;
}

QList<QKeySequence> ShortcutMap::Keys(uint32_t id) const {
  // A changed entry wins even when it is empty; falling through to the defaults would bring back
  // keys the user removed.
  auto it = changed_.find(id);
  if (it != changed_.end()) return it->second;
  // A default key the user gave to another command is gone from this one.
  QList<QKeySequence> keys = Defaults(id);
  // Assign already takes a key from the holder it finds. This filter also covers lists read by
  // Load, where a line may claim a default key while its former owner has no line.
  keys.removeIf([&](const QKeySequence& k) {
    for (const auto& [other, taken] : changed_)
      if (other != id && taken.contains(k)) return true;
    return false;
  });
  return keys;
}

std::map<uint32_t, QList<QKeySequence>> ShortcutMap::All() const {
  std::map<uint32_t, QList<QKeySequence>> all;
  for (const AcceleratorRow& d : kAccelerators)
    if (QList<QKeySequence> k = Keys(d.id); !k.isEmpty()) all[d.id] = k;
  // A command without a row in the table can still have keys from Assign or Load, so the changed
  // entries are gone through as well.
  for (const auto& [id, keys] : changed_)
    if (!keys.isEmpty()) all[id] = keys;
    else all.erase(id);
  return all;
}

// The map is walked by ascending id, so if two commands hold the same key the lower id gets it.
uint32_t ShortcutMap::CommandOf(const QKeySequence& key) const {
  if (key.isEmpty()) return 0;
  for (const auto& [id, keys] : All())
    if (keys.contains(key)) return id;
  return 0;
}

void ShortcutMap::Assign(uint32_t id, const QKeySequence& key) {
  if (key.isEmpty() || id == 0) return;
  // The old holder must lose the key before the new list is built. From the defaults, giving
  // Ctrl+T to kStitch leaves kThumbnail an empty entry and kStitch Ctrl+Shift+T and Ctrl+T.
  if (const uint32_t holder = CommandOf(key); holder && holder != id) Remove(holder, key);
  QList<QKeySequence> keys = Keys(id);
  // The key may already be there, for instance a default that came back to this command when
  // Remove took it from the other one.
  if (!keys.contains(key)) keys << key;
  changed_[id] = keys;
}

void ShortcutMap::Remove(uint32_t id, const QKeySequence& key) {
  QList<QKeySequence> keys = Keys(id);
  keys.removeAll(key);
  changed_[id] = keys;  // explicit, so that the default does not come back
}

void ShortcutMap::Load(const Profile& profile) {
  // Loading replaces the assignments in memory and does not merge with them.
  changed_.clear();
  // One line per command: its id, then its keys, tab-separated (no key: the id alone).
  const QString text = profile.GetString(kKeyboardSection, kKeyboardEntry, QString());
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
    // Empty parts are kept, and split returns at least one part, so front() below is valid.
    const QStringList parts = line.split('\t');
    bool ok = false;
    const uint32_t id = parts.front().toUInt(&ok);
    if (!ok || id == 0) continue;  // a damaged line is skipped, the others stay
    QList<QKeySequence> keys;
    for (qsizetype i = 1; i < parts.size(); ++i) {
      // A text that names no key is dropped, the others stay.
      const QKeySequence k = QKeySequence::fromString(parts[i], QKeySequence::PortableText);
      bool known = !k.isEmpty();
      // A sequence can hold several chords; one unreadable chord rejects the whole sequence.
      for (int c = 0; known && c < k.count(); ++c) known = k[c].key() != Qt::Key_unknown && k[c].key() != 0;
      if (known) keys << k;
    }
    // Stored even when no key was read, which leaves the command without keys. If an id occurs
    // twice, the last line counts.
    changed_[id] = keys;
  }
}

void ShortcutMap::Save(Profile& profile) const {
  if (changed_.empty()) {
    // The entry is overwritten, otherwise assignments saved earlier would return at the next Load
    // after ResetAll.
    profile.WriteString(kKeyboardSection, kKeyboardEntry, QString());
    return;
  }
  QStringList lines;
  for (const auto& [id, keys] : changed_) {
    QStringList parts{QString::number(id)};
    // Portable text is what Load parses; native text would vary with platform and language.
    for (const QKeySequence& k : keys) parts << k.toString(QKeySequence::PortableText);
    lines << parts.join('\t');
  }
  profile.WriteString(kKeyboardSection, kKeyboardEntry, lines.join('\n'));
}
