// The desktop's file manager as the image commands reach it: a folder shown, the properties of
// a file. The freedesktop FileManager1 interface on the session
// bus does it; a folder falls back to the desktop's URL handler. One launcher serves the
// program; tests put their own in its place and read what was asked.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>

class FileManagerLauncher {
 public:
  virtual ~FileManagerLauncher() = default;
  // FileManager1 methods "ShowFolders", "ShowItems" and "ShowItemProperties" with file URIs;
  // false when no file manager answered.
  virtual bool Call(const QString& method, const QStringList& uris) = 0;
  // The desktop's handler of a URL (the folder fallback).
  virtual bool OpenUrl(const QString& url) = 0;
};

// The session bus launcher; `busName` names a bus connected elsewhere (empty: the session bus).
class DBusFileManagerLauncher : public FileManagerLauncher {
 public:
  explicit DBusFileManagerLauncher(QString busName = {}) : bus_(std::move(busName)) {}
  bool Call(const QString& method, const QStringList& uris) override;
  bool OpenUrl(const QString& url) override;

 private:
  QString bus_;
};

// The launcher in force (the session bus one unless replaced).
FileManagerLauncher& TheFileManagerLauncher();
// Replaces the launcher; null restores the session bus one. The caller keeps ownership.
void SetFileManagerLauncher(FileManagerLauncher* launcher);

// Shows the folder (through ShowFolders, else the URL handler).
bool ShowFolderInFileManager(const QString& folder);
// Opens the file manager's properties of the file.
bool ShowFileProperties(const QString& path);
