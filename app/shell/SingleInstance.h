// One running instance per user, product and display. The first instance holds a lock file and
// listens on a local socket that only its user can reach; a later start hands its file
// arguments over as "OPEN" records (magic, byte length, UTF-16 path with its terminating
// zero) and ends.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLockFile;

constexpr uint32_t kOpenRecordMagic = 0x4E45504F;  // "OPEN"
// Longest path a record may carry, in UTF-16 units without the terminator.
constexpr uint32_t kMaxHandOverPath = 4096;

// One record for a path.
QByteArray MakeOpenRecord(const QString& path);
// Takes the complete records off the front of buffer. A record that is malformed (other
// magic, odd or oversized length, text not ending inside the record) sets bad and stops.
std::vector<QString> TakeOpenRecords(QByteArray& buffer, bool* bad);
// Whether a handed-over path may be opened: an absolute local path.
bool IsLocalAbsolutePath(const QString& path);

class SingleInstance : public QObject {
 public:
  // key: the names that make the instance unique (company and product).
  explicit SingleInstance(const QString& key, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Folder of the lock and the socket: the user's private runtime folder; empty when there is
  // none (then there is no single-instance check).
  static QString RuntimeFolder();
  // The display this start shows on (the Wayland or X display name); an instance is one per
  // user, product and display.
  static QString DisplayName();
  QString ServerPath() const { return serverPath_; }

  // True when this process is the first instance (it then holds the lock).
  bool TryBecomeFirst();
  // Starts listening; false when the socket cannot be made.
  bool Listen();
  // Second instance: sends the paths in order to an instance of this user. Nothing is sent to a
  // socket that another user's process holds (kOtherUser).
  enum HandOverResult { kHandedOver, kNoAnswer, kOtherUser };
  static HandOverResult HandOver(const QString& serverPath, const QStringList& paths);

  // Called for each received path, in order, and once a sender has finished.
  std::function<void(const QString&)> onOpen;
  std::function<void()> onActivate;

 private:
  void Accept();

  QString serverPath_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};
