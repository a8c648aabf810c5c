#include "app/shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

QByteArray MakeOpenRecord(const QString& path) {
  QByteArray text(reinterpret_cast<const char*>(path.utf16()), path.size() * 2);
  text.append(2, '\0');
  QByteArray rec(8, '\0');
  qToLittleEndian<uint32_t>(kOpenRecordMagic, rec.data());
  qToLittleEndian<uint32_t>(static_cast<uint32_t>(text.size()), rec.data() + 4);
  return rec + text;
}

std::vector<QString> TakeOpenRecords(QByteArray& buffer, bool* bad) {
  std::vector<QString> out;
  *bad = false;
  qsizetype pos = 0;
  while (buffer.size() - pos >= 8) {
    const uint32_t magic = qFromLittleEndian<uint32_t>(buffer.constData() + pos);
    const uint64_t len = qFromLittleEndian<uint32_t>(buffer.constData() + pos + 4);
    if (magic != kOpenRecordMagic || len < 2 || len % 2 != 0 || len > 2ull * (kMaxHandOverPath + 1)) {
      *bad = true;
      break;
    }
    if (static_cast<uint64_t>(buffer.size() - pos - 8) < len) break;  // not complete yet
    const char16_t* text = reinterpret_cast<const char16_t*>(buffer.constData() + pos + 8);
    const size_t units = len / 2;
    size_t n = 0;
    while (n < units && text[n] != 0) ++n;
    // The terminator must be the record's last unit: no text past it, none without it.
    if (n != units - 1) {
      *bad = true;
      break;
    }
    out.push_back(QString::fromUtf16(text, static_cast<qsizetype>(n)));
    pos += 8 + static_cast<qsizetype>(len);
  }
  buffer.remove(0, pos);
  return out;
}

bool IsLocalAbsolutePath(const QString& path) {
  return path.startsWith('/') && !path.contains(QLatin1String("://")) && !path.contains(QChar(0));
}

QString SingleInstance::DisplayName() {
  const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
  return wayland.isEmpty() ? qEnvironmentVariable("DISPLAY") : "wayland:" + wayland;
}

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent) {
  // Per display as well: a start on another display of the same user (whose runtime folder may
  // be the same, the fallback one when XDG_RUNTIME_DIR is unset) opens its own window.
  const QByteArray digest =
      QCryptographicHash::hash((key + QChar('\n') + DisplayName()).toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  const QString folder = RuntimeFolder();
  if (!folder.isEmpty()) serverPath_ = folder + QString("/quarvel-%1-%2").arg(getuid()).arg(QString::fromLatin1(digest));
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::RuntimeFolder() {
  // Only a folder of this user that others cannot enter: a shared one would let another user
  // take the socket's name first.
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

bool SingleInstance::TryBecomeFirst() {
  if (serverPath_.isEmpty()) return true;  // no private folder: every start runs on its own
  lock_ = std::make_unique<QLockFile>(serverPath_ + ".lock");
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return true;
  lock_.reset();
  return false;
}

bool SingleInstance::Listen() {
  if (server_) return true;
  if (serverPath_.isEmpty()) return false;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // The lock is held, so a socket left at this path belongs to an instance that has ended.
  QLocalServer::removeServer(serverPath_);
  if (!server_->listen(serverPath_)) {
    delete server_;
    server_ = nullptr;
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] { Accept(); });
  return true;
}

namespace {

// Whether the process at the other end of a connected local socket runs as this user.
bool PeerIsThisUser(qintptr socket) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

}  // namespace

void SingleInstance::Accept() {
  while (QLocalSocket* s = server_->nextPendingConnection()) {
    // Only processes of this user may hand files over.
    if (!PeerIsThisUser(s->socketDescriptor())) {
      s->abort();
      s->deleteLater();
      continue;
    }
    auto buffer = std::make_shared<QByteArray>();
    connect(s, &QLocalSocket::readyRead, this, [this, s, buffer] {
      buffer->append(s->readAll());
      bool bad = false;
      for (const QString& p : TakeOpenRecords(*buffer, &bad))
        if (IsLocalAbsolutePath(p) && onOpen) onOpen(p);
      // A stream that stalls on an oversized tail is cut as well.
      if (bad || buffer->size() > 16 * 1024) s->abort();
    });
    connect(s, &QLocalSocket::disconnected, this, [this, s] {
      s->deleteLater();
      if (onActivate) onActivate();
    });
  }
}

SingleInstance::HandOverResult SingleInstance::HandOver(const QString& serverPath, const QStringList& paths) {
  if (serverPath.isEmpty()) return kNoAnswer;
  QLocalSocket s;
  s.connectToServer(serverPath);
  if (!s.waitForConnected(2000)) return kNoAnswer;
  // A socket of that name made by another user (a shared or fallen-back folder) gets no paths.
  if (!PeerIsThisUser(s.socketDescriptor())) {
    s.abort();
    return kOtherUser;
  }
  for (const QString& p : paths) s.write(MakeOpenRecord(p));
  s.flush();
  while (s.bytesToWrite() > 0)
    if (!s.waitForBytesWritten(2000)) return kNoAnswer;
  s.disconnectFromServer();
  if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(2000);
  return kHandedOver;
}
