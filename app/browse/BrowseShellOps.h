// The folder browser's file operations: delete to the trash or for good, the clipboard's file
// lists with their copy or cut mark, copying and moving into a folder with per-file questions,
// and shortcuts (symbolic links named "<target name>.lnk").
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class QMimeData;
class QWidget;

namespace browse {

// Clipboard drop effects: copy and link (Copy), move (Cut).
constexpr int kEffectCopyLink = 5, kEffectMove = 2;
// Operations of a paste or drop.
enum class FileOp { Copy = 1, Move = 2, Link = 4 };

// Asks (trash or permanent, with the count) and deletes; false when declined or nothing was done.
bool DeleteFiles(const QStringList& paths, bool permanent, QWidget* parent);

// A file list as the desktop's file managers exchange it: a URI list and the copy/cut mark.
QMimeData* MakeFileListData(const QStringList& paths, int effect);
// The local files of a drag or clipboard (empty without a URI list of files).
QStringList FilesOfData(const QMimeData* data);
// The effect of the copy/cut mark: 5 copy, 2 cut, 0 without the mark.
int EffectOfData(const QMimeData* data);

// Lists above these show a progress dialog while they are copied or moved.
constexpr int kLongListFiles = 20;
constexpr uint64_t kLongListBytes = uint64_t(256) << 20;
bool IsLongFileList(const QStringList& sources);

// Copies or moves the files into the folder (trailing "/"), asking about each existing name
// (Yes replaces, No skips, Cancel stops the rest). A copy into its own folder takes the name
// "<name> (2).<ext>" (the first free number); a move into its own folder does nothing. A long
// list shows its progress ("BrowseFileProgress") with a Cancel that stops before the next file.
// True when every file was handled without an error.
bool CopyOrMoveFiles(const QStringList& sources, const QString& folder, bool move, QWidget* parent);

// A shortcut to the target in the folder: 1 made, -1 skipped or failed, 0 stop the rest.
int CreateShortcutInFolder(const QString& folder, const QString& target, QWidget* parent);
// Shortcuts for every file, stopping at the first 0.
void CreateShortcuts(const QStringList& targets, const QString& folder, QWidget* parent);

}  // namespace browse
