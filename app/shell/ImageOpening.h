// Opening files and in-memory images into image windows, the list of open image views, the
// file-format table and queries, the recent file list and the save prompts for many windows.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/imaging/PackedDib.h"
#include "platform/florix/Florix.h"

class CScopeFrame;
class CScopeView;
class Profile;

// The open views of the still kinds, in creation order.
std::vector<CScopeView*>& OpenImageViews();
void RegisterImageView(CScopeView* view);
void UnregisterImageView(CScopeView* view);

// A packed DIB posted to the main frame (1141, 2028): freed with the message unless taken.
struct DibMessage {
  explicit DibMessage(PackedDib* i, double c = 0, bool f = false) : image(i), calibration(c), calibrationInFile(f) {}
  DibMessage(DibMessage&& o) noexcept
      : image(o.image), calibration(o.calibration), calibrationInFile(o.calibrationInFile) {
    o.image = nullptr;
  }
  DibMessage(const DibMessage&) = delete;
  ~DibMessage() { PackedDib::Free(image); }
  PackedDib* image;
  double calibration;
  bool calibrationInFile;
};

// The Windows clipboard format of a packed DIB, as Qt names it.
extern const char* const kDibMime;

// One file: equal texts, or the same canonical path (case counts). Addresses compare as text.
bool SameFilePath(const QString& a, const QString& b);
// Opens a path (or URL) in a window; the frame that shows it, or null.
CScopeFrame* OpenImageFile(const QString& path);
// Image windows from memory. A 1-, 4- or 8-bit image with colours-used 0 gets 2, 16 or 256.
int OpenDibInNewFrame(PackedDib* image, double calibration, const FlorixOptions* options, bool calibrationInFile);
CScopeView* OpenDibCopyInNewFrame(const void* data, size_t size, const QString& title);
CScopeView* OpenImageWindow(PackedDib* image, const uint8_t* measurements, const FlorixOptions* options,
                            bool calibrationInFile, double calibration, bool activate, int32_t zoomDen,
                            int32_t zoomNum, const QString& title);
// A capture: behind the current window unless Settings\FousNew is set (default 1).
void OpenCapturedImage(PackedDib* image, const uint8_t* measurements, const FlorixOptions* options,
                       double calibration, int32_t zoomDen, int32_t zoomNum);
void FixColourCount(PackedDib* image);

// Paste as New File (30773): the clipboard's DIB in a new window. Enabled with a DIB there.
bool CanPasteAsNewFile();
bool PasteAsNewFile();
// The standard packed DIB of a clipboard DIB block (header, colour table, masks and rows
// checked against the block; top-down rows flipped; bit fields rendered; 32 bits to 24), or null.
PackedDib* DibFromClipboardBlock(const void* data, size_t size);

// File formats.
struct FileFormatRow {
  QString extension, description, name;
  uint32_t enabled;
};
// Edition rows first, then one per library extension; enable flags from section filefmt.
void BuildFileFormatTable(Profile* profile, bool astronomy);
const std::vector<FileFormatRow>& FileFormatTable();
// Format id of the FITS row (astronomy edition).
constexpr uint32_t kFitsFormatId = 65;
// Sets the browse flag of a row (the profile follows at exit); a row past the end is ignored.
void SetFileFormatEnabled(size_t row, uint32_t enabled);
uint32_t GetImageFormatByExtension(const QString& extension);
bool IsFileFormatEnabled(const QString& extension);
bool IsRawOrDngExtension(const QString& extension);
bool IsSavableExtension(const QString& extension);

// File > Open filter: pairs of name and patterns, the all-supported list and its position.
struct OpenFilter {
  std::vector<std::pair<QString, QString>> entries;
  QString allSupported;
  int selected = 0;
  // "name (patterns);;..." for a file dialog.
  QString DialogFilter() const;
};
OpenFilter BuildOpenFilter();
// Command 57601: the Open dialog; opens every chosen path.
void OnFileOpen();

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

// Multi-file save prompt answer: 0 ask each, 1 Yes, 2 No, 3 Cancel, 4 Yes to All, 5 No to All,
// 6 Batch Save.
extern int g_savePromptAnswer;
// The "Save Files" dialog: returns the chosen state, or -1 when it is not closed with OK.
using SaveFilesDialog = std::function<int(const std::vector<CScopeView*>& views)>;
void SetSaveFilesDialog(SaveFilesDialog dialog);
bool PromptSaveModifiedViews(const std::vector<CScopeView*>& views);
bool BatchSaveViews(const std::vector<CScopeView*>& views);
HRESULT SaveImageWithMetadata(const QString& path, const PackedDib* image, FlorixOptions* options, bool showWait);
