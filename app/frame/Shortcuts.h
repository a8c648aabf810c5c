// Keyboard shortcuts of the commands: the accelerators each edition starts with and the user's
// own assignments, which the profile keeps.
#pragma once

#include <QKeySequence>
#include <QList>

#include <cstdint>
#include <map>

class Profile;

class ShortcutMap {
 public:
  explicit ShortcutMap(bool astronomy) : astronomy_(astronomy) {}

  // The keys of a command before the user changed anything (empty: none).
  QList<QKeySequence> Defaults(uint32_t id) const;
  // The keys a command has now.
  QList<QKeySequence> Keys(uint32_t id) const;
  // The command a key runs now, 0 when none.
  uint32_t CommandOf(const QKeySequence& key) const;
  // Every command that has a key now.
  std::map<uint32_t, QList<QKeySequence>> All() const;

  // A key runs one command: assigning it takes it from the command that had it.
  void Assign(uint32_t id, const QKeySequence& key);
  void Remove(uint32_t id, const QKeySequence& key);
  void ResetAll() { changed_.clear(); }

  // The user's assignments: only the commands whose keys differ from the defaults are stored.
  void Load(const Profile& profile);
  void Save(Profile& profile) const;

 private:
  bool astronomy_;
  std::map<uint32_t, QList<QKeySequence>> changed_;  // commands whose keys the user changed
};
