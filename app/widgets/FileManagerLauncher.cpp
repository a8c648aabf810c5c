/*
 * Asks the desktop's file manager over D-Bus to show a folder or a file's properties. Both
 * requests turn the path into an encoded file URI and go through TheFileManagerLauncher, which
 * picks the replacement launcher if one is set.
 */
#include "app/widgets/FileManagerLauncher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

namespace {

FileManagerLauncher* g_launcher = nullptr;

QString FileUri(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

}  // namespace

bool DBusFileManagerLauncher::Call(const QString& method, const QStringList& uris) {
  QDBusConnection bus = bus_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(bus_);
  if (!bus.isConnected()) return false;
  QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", method);
  // The second argument is the start-up notification id; none is known here.
  m << uris << QString();
  // Blocks the calling thread for up to 5000 ms; an error reply or a timeout counts as false.
  const QDBusMessage reply = bus.call(m, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool DBusFileManagerLauncher::OpenUrl(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

FileManagerLauncher& TheFileManagerLauncher() {
  static DBusFileManagerLauncher session;
  // The pointer is read on each call, so a replacement has to outlive its use or be reset with
  // null first.
  return g_launcher ? *g_launcher : session;
}

void SetFileManagerLauncher(FileManagerLauncher* launcher) { g_launcher = launcher; }

bool ShowFolderInFileManager(const QString& folder) {
  if (folder.isEmpty()) return false;
  FileManagerLauncher& l = TheFileManagerLauncher();
  return l.Call("ShowFolders", {FileUri(folder)}) || l.OpenUrl(FileUri(folder));
}

bool ShowFileProperties(const QString& path) {
  if (path.isEmpty()) return false;
  // No fallback here: without an answer the result is false.
  return TheFileManagerLauncher().Call("ShowItemProperties", {FileUri(path)});
}
