// Folder and names of the recordings the engine names itself and the codec of its video
// recordings, kept in the engine's own key, and the dialogs that set them.
#pragma once

#include "app/engine/VideoWriter.h"

#include <QDialog>

#include <filesystem>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace trelvo {

struct RecordNaming {
  enum NameMode { kDateTime = 0, kSequence = 1 };
  std::u16string folder;  // empty: the user's video folder
  bool daySubfolder = false;
  std::u16string prefix = u"Video";
  int nameMode = kDateTime;
};

// From the engine's key (defaults where a value is missing or out of range).
RecordNaming LoadRecordNaming();
// False when the engine has no store to keep them in.
bool SaveRecordNaming(const RecordNaming& n);

// The folder the next recording goes to: the chosen folder (or the video folder), plus the
// day's subfolder when asked.
std::filesystem::path RecordFolderOf(const RecordNaming& n);
// The next free file name (without folder) in that folder, by the name mode.
std::string NextRecordName(const RecordNaming& n, const std::filesystem::path& folder);
// A name the user typed: one file name, no folder parts, no characters file names cannot hold.
bool IsPlainFileName(const QString& name);
// A typed name chooses its recording's container by its extension (".avi", ".mp4" or ".ser",
// in any case) and is kept as typed; any other name gets the fallback extension added.
QString WithRecordExtension(const QString& name, const QString& fallback);

// The codec video recordings are written in (SER recordings keep their own format).
struct RecordOptions {
  VideoWriter::Codec codec = VideoWriter::Codec::kMpeg4;
};
RecordOptions LoadRecordOptions();
bool SaveRecordOptions(const RecordOptions& o);
// The codecs a recording can take, in the order the options offer them, with their names:
// those this build of FFmpeg can write into every container a recording may have.
std::vector<std::pair<VideoWriter::Codec, QString>> RecordCodecs();

// The recording options: the video codec.
class CRecordOptionsDlg : public QDialog {
 public:
  explicit CRecordOptionsDlg(QWidget* parent);
  void accept() override;
  QComboBox* codec;
};

// "File Name Options": the prefix and how a name goes on (date and time, or a number).
class CRecordFileNameDlg : public QDialog {
 public:
  explicit CRecordFileNameDlg(QWidget* parent);
  void accept() override;
  QLineEdit* prefix;
  QComboBox* mode;
};

// "Directory Options": the base folder and the day's subfolder.
class CRecordDirDlg : public QDialog {
 public:
  explicit CRecordDirDlg(QWidget* parent);
  void accept() override;
  QLineEdit* folder;
  QCheckBox* daySubfolder;
};

// The name of one recording: with folder and codec fields when recording without quick record
// (the codec chosen is the one quick recordings then keep), with the "don't show again" switch
// when renaming a quick recording.
class CRecordNameDlg : public QDialog {
 public:
  CRecordNameDlg(QWidget* parent, bool rename, const QString& folder, const QString& name);
  void accept() override;
  QLineEdit* folder = nullptr;
  QLineEdit* name;
  QComboBox* codec = nullptr;
  QCheckBox* dontShow = nullptr;
  std::filesystem::path path;  // after OK: the recording's file
};

}  // namespace trelvo
