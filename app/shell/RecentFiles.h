// The recent file list of the File menu.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class Profile;

// Recent file list: 8 entries at most; the user's maximum (0..16) trims it.
class CRecentFileListEx {
 public:
  static constexpr int kRoom = 8;
  CRecentFileListEx(Profile* profile, int maxSize);
  void SetMaxSize(int n);
  int GetMaxSize() const { return max_; }
  void Add(const QString& path);
  const QStringList& Entries() const { return entries_; }
  // Menu texts as the File menu shows them ("&1 name", ..., "1&0 name", "11 name").
  QStringList MenuTexts(const QString& currentDir) const;
  void Load();
  void Save() const;

 private:
  Profile* profile_;
  int max_;
  QStringList entries_;
};
CRecentFileListEx* RecentFiles();
void SetRecentFiles(CRecentFileListEx* list);
void SetMaxRecentFiles(int n);
int GetMaxRecentFiles();

class QMenu;
// The first entry's command; entry i runs the command + i.
constexpr uint32_t kRecentFileCommand = 57616;
// A popup whose first entry is the recent-file placeholder shows the list in its place.
void FillRecentFileMenu(QMenu* menu);
