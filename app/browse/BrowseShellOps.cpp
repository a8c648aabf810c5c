/*
 * Carries out file commands on lists of paths: deleting, copying, moving, making shortcuts, and
 * packing lists into mime data and reading them back. The functions keep no state between calls
 * and report file system errors through their results. Folder arguments must end in "/", because
 * names are appended to them directly. CopyOrMoveFiles asks before it replaces a file and shows
 * progress when IsLongFileList finds the list long.
 */
#include "app/browse/BrowseShellOps.h"

#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QMimeData>
#include <QProgressDialog>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace browse {

namespace {

// The format of GNOME file managers: the word "cut" or "copy", then one URI per line.
constexpr const char* kCopiedFilesMime = "x-special/gnome-copied-files";

std::filesystem::path OpsNative(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool OpsExists(const QString& path) {
  std::error_code ec;
  // The link itself is examined, so a shortcut with a missing target still counts as existing and
  // its name as taken.
  return std::filesystem::exists(std::filesystem::symlink_status(OpsNative(path), ec));
}

// "<base> (n).<ext>" with the first n from 2 that is free.
QString FreeCopyName(const QString& folder, const QString& name) {
  const qsizetype dot = name.lastIndexOf('.');
  // The extension keeps its dot: "a.tar.gz" becomes "a.tar (2).gz". A dot in first place starts no
  // extension, so ".conf" becomes ".conf (2)".
  const QString base = dot > 0 ? name.left(dot) : name, ext = dot > 0 ? name.mid(dot) : QString();
  for (int n = 2;; ++n) {
    const QString candidate = folder + QString("%1 (%2)%3").arg(base).arg(n).arg(ext);
    if (!OpsExists(candidate)) return candidate;
  }
}

// Moves a file: a rename, or a copy and a delete across file systems.
bool MoveOne(const QString& from, const QString& to) {
  std::error_code ec;
  // A rename replaces an existing file of that name, so the question about replacing has to come
  // before this call.
  std::filesystem::rename(OpsNative(from), OpsNative(to), ec);
  if (!ec) return true;
  // Only a move between file systems goes on to the copy; any other error, such as a denied
  // permission, ends here with the source in place.
  if (ec != std::errc::cross_device_link) return false;
  std::filesystem::copy(OpsNative(from), OpsNative(to),
                        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::copy_symlinks, ec);
  if (ec) return false;
  // Reached only after a copy without error, so a failed copy never costs the source.
  return std::filesystem::remove(OpsNative(from), ec) && !ec;
}

bool CopyOne(const QString& from, const QString& to) {
  std::error_code ec;
  // copy_symlinks keeps a shortcut a link instead of copying the contents of its target.
  std::filesystem::copy(OpsNative(from), OpsNative(to),
                        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::copy_symlinks, ec);
  return !ec;
}

}  // namespace

bool IsLongFileList(const QStringList& sources) {
  // The count is tested first because it needs no disk access. A list exactly at either limit is
  // not yet long.
  if (sources.size() > kLongListFiles) return true;
  uint64_t bytes = 0;
  for (const QString& p : sources) {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(OpsNative(p), ec);
    // A file whose size cannot be read adds nothing to the sum.
    if (!ec) bytes += uint64_t(n);
    if (bytes > kLongListBytes) return true;
  }
  return false;
}

bool DeleteFiles(const QStringList& paths, bool permanent, QWidget* parent) {
  if (paths.isEmpty()) return false;
  const QString text = (permanent ? LoText("ids_browsedelete") : LoText("ids_browsetrash")).arg(paths.size());
  if (ui::MessageBox(text, ui::Icon::Question, ui::Buttons::YesNo, parent) != ui::IDYES) return false;
  bool all = true;
  for (const QString& p : paths) {
    if (permanent) {
      std::error_code ec;
      // Using &= still runs the removal after an earlier failure, so one bad file does not stop
      // the rest. A shortcut is removed itself, not its target, and a file already gone counts as
      // a failure.
      all &= std::filesystem::remove(OpsNative(p), ec) && !ec;
    } else {
      QFile f(p);
      all &= f.moveToTrash();
    }
  }
  return all;
}

QMimeData* MakeFileListData(const QStringList& paths, int effect) {
  // The caller gets ownership of the object.
  auto* data = new QMimeData;
  QList<QUrl> urls;
  QByteArray marked = effect == kEffectMove ? "cut" : "copy";
  for (const QString& p : paths) {
    urls << QUrl::fromLocalFile(p);
    marked += "\n" + QUrl::fromLocalFile(p).toEncoded();
  }
  data->setUrls(urls);
  data->setData(kCopiedFilesMime, marked);
  return data;
}

QStringList FilesOfData(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& u : data->urls())
    if (u.isLocalFile()) files << u.toLocalFile();
  return files;
}

int EffectOfData(const QMimeData* data) {
  if (!data || !data->hasFormat(kCopiedFilesMime)) return 0;
  // Only the first line is the mark. Any other word gives 0, the same as data without this format.
  const QByteArray mark = data->data(kCopiedFilesMime).split('\n').value(0).trimmed();
  return mark == "cut" ? kEffectMove : mark == "copy" ? kEffectCopyLink : 0;
}

bool CopyOrMoveFiles(const QStringList& sources, const QString& folder, bool move, QWidget* parent) {
  if (folder.isEmpty()) return false;
  // A long list shows its progress at once and can be stopped between files; what was done stays.
  std::unique_ptr<QProgressDialog> progress;
  if (IsLongFileList(sources)) {
    progress = std::make_unique<QProgressDialog>(LoText(move ? "ids_browsemoving" : "ids_browsecopying"), LoText("ids_cancel"),
                                                 0, int(sources.size()), parent);
    progress->setObjectName("BrowseFileProgress");
    progress->setWindowModality(Qt::WindowModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->show();
  }
  bool ok = true;
  int done = 0;
  for (const QString& from : sources) {
    if (progress) {
      // The value is the number of files already dealt with: 0, 1 and 2 for three files.
      progress->setValue(done++);
      // The loop blocks the event loop, so a click on Cancel is delivered only here, between two
      // files.
      QCoreApplication::processEvents();
      if (progress->wasCanceled()) return false;
    }
    const QFileInfo info(from);
    const QString name = info.fileName();
    QString to = folder + name;
    const bool sameFolder = info.absolutePath() + "/" == folder;
    if (sameFolder) {
      // A move into the file's own folder is skipped and counts as success, while a copy there
      // gets a free name and so never asks about replacing.
      if (move) continue;  // already there
      to = FreeCopyName(folder, name);
    } else if (OpsExists(to)) {
      const int a = ui::MessageBox(LoText("ids_browsereplace").arg(name), ui::Icon::Question, ui::Buttons::YesNoCancel, parent);
      if (a == ui::IDCANCEL) return false;
      // No leaves out this one file without making the result false; Cancel ends the whole run
      // with false.
      if (a == ui::IDNO) continue;
    }
    ok &= move ? MoveOne(from, to) : CopyOne(from, to);
  }
  return ok;
}

int CreateShortcutInFolder(const QString& folder, const QString& target, QWidget* parent) {
  const qsizetype slash = target.lastIndexOf('/');
  // Results are 1 for a shortcut made, 0 for Cancel, and -1 when none was made, be it a bad
  // argument, a No or an error.
  if (slash < 0 || folder.isEmpty()) return -1;
  QString name = target.mid(slash + 1);
  // The browser recognises shortcuts by this ending: "b.png" gets the link "b.png.lnk", while a
  // name that already ends so is kept.
  if (!name.endsWith(".lnk", Qt::CaseInsensitive)) name += ".lnk";
  const QString link = folder + name;
  if (OpsExists(link)) {
    const int a = ui::MessageBox(LoText("ids_browseshutcut").arg(name), ui::Icon::Question, ui::Buttons::YesNoCancel, parent);
    if (a == ui::IDNO) return -1;
    if (a == ui::IDCANCEL) return 0;
    std::error_code ec;
    // create_symlink fails on an existing name, so the old entry must go first. If it cannot be
    // removed, the creation below fails and gives -1.
    std::filesystem::remove(OpsNative(link), ec);
  }
  std::error_code ec;
  std::filesystem::create_symlink(OpsNative(target), OpsNative(link), ec);
  return ec ? -1 : 1;
}

void CreateShortcuts(const QStringList& targets, const QString& folder, QWidget* parent) {
  // Only Cancel stops the run; after a No or an error the next target is still tried.
  for (const QString& t : targets)
    if (CreateShortcutInFolder(folder, t, parent) == 0) return;
}

}  // namespace browse
