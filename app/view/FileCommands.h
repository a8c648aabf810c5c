// The view's commands on the file behind it and on other programs: copy the path, show the
// folder in the browse window or the file manager, the file's properties, the external
// application, renaming an unsaved image, inserting it into the image database; and the one
// function for temporary file names.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/CommandIds.h"
#include "app/core/ImageDatabase.h"
#include "app/widgets/NameDlg.h"
#include "app/core/TempPaths.h"

class CScopeView;
namespace core {
class ModuleRegistry;
}
class CScopeFrame;
struct PackedDib;


// Starts the program of Settings\External with the path as its one argument; false when there
// is no program or it could not start.
bool StartExternalApplication(const QString& path);

// One stored image of the image database: its bytes, identifier and file name.
using DbBlob = core::DbBlob;
// Reads the whole file into the blob (the core's reader, shared with the database's attachments).
using core::LoadFileToBuffer;

// The image a window offers to other windows: the view, its frame, and its image slot (null
// for a live view, whose frames are taken as they come).
struct ImageSource {
  CScopeView* view = nullptr;
  CScopeFrame* frame = nullptr;
  PackedDib** slot = nullptr;
  bool live = false;
};

// Rename's dialog: the name dialog that refuses the nine characters of invalid file names with
// "ids_filenr" and stays open.
class CFileNameDlg : public CNameDlg {
 public:
  CFileNameDlg(const QString& initial, QWidget* parent = nullptr);
  void accept() override;
};

// Copy Full Path, Browse and Open Containing Folder, File Properties, the external program,
// Rename and Insert into Database: false when the id is not one.
bool OnFileCommand(CScopeView* view, uint32_t id);
bool UpdateFileCommand(const CScopeView* view, uint32_t id, bool& enabled);
// Their command rows, for the start-up list.
void RegisterFileCommands(core::ModuleRegistry& registry);

constexpr uint32_t kCopyFullPathCommand = cmd::kCopyFullPath;
constexpr uint32_t kBrowseContainingFolderCommand = cmd::kBrowseContainingFolder;
constexpr uint32_t kOpenContainingFolderCommand = cmd::kOpenContainingFolder;
constexpr uint32_t kFilePropertiesCommand = cmd::kFileProperties;
constexpr uint32_t kExternalApplicationCommand = cmd::kOpenInExternalApp;
constexpr uint32_t kRenameCommand = cmd::kRenameImage;
constexpr uint32_t kInsertIntoDatabaseCommand = cmd::kInsertIntoDatabase;
