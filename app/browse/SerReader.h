// The reader of SER videos behind playback, the open preview and thumbnails: any frame as a
// packed image, and the deletion of the current frame from the file.
//
// The file is open for reading only (shared), so a read-only video can be shown and a
// thumbnail and a view may read it together. Deleting a frame writes the shortened video
// beside the old one and renames it over it.
#pragma once

#include "app/core/ImagingScratch.h"
#include "app/core/PackedDib.h"
#include "app/browse/Demosaic.h"
#include "app/engine/SerFormat.h"

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <memory>

// The camera library's demosaic (bound at start-up); without it no frame can be converted.
void SetSerDemosaic(DemosaicFunction deBayer);

class SerReader {
 public:
  // ReadFrame requests besides a negative r other than kPrevious, which selects frame ~r.
  static constexpr int32_t kFirst = 0;
  static constexpr int32_t kNext = 1;
  static constexpr int32_t kPrevious = INT32_MIN;  // 0x80000000

  SerReader() = default;
  ~SerReader() { Close(); }
  SerReader(const SerReader&) = delete;
  SerReader& operator=(const SerReader&) = delete;

  // 0 on success with the current frame 0; -3 for a header that is valid but for its colour
  // id; -2 for any other header or size problem; -1 when the file cannot be opened. On failure
  // the reader is closed.
  int Open(const std::filesystem::path& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // A new image owned by the caller, or null. The index moves by the request first and is kept
  // within the frames even when the read fails.
  PackedDib* ReadFrame(int32_t request);
  // Hands back an image the caller no longer needs (it keeps no pointer to it): the next read
  // fills it again when it has the frame's size, instead of taking fresh memory, which costs
  // more than reading and converting a frame. Null is ignored.
  void Recycle(PackedDib* image);
  // Removes the current frame from the file; true when the shortened video is in place. The
  // index then names the frame before the deleted one (-1 after frame 0); deleting the last
  // frame of the file keeps it. A failure leaves the file as it was and, with `why`, says why
  // (the system's text of the error).
  bool DeleteCurrentFrame(std::string* why = nullptr);

  int32_t Index() const { return index_; }
  const std::filesystem::path& Path() const { return path_; }
  const trelvo::SerHeader& Header() const { return header_; }

 private:
  PackedDib* NewImage(unsigned bits);
  bool WriteShortened(const std::filesystem::path& temp, uint64_t start, uint64_t fileSize);
  int fd_ = -1;
  std::filesystem::path path_;
  trelvo::SerHeader header_;
  int32_t index_ = 0;
  std::unique_ptr<imaging::Scratch> raw_;  // the stored bytes of the frame being read
  PackedDib* spare_ = nullptr;             // an image handed back for the next read
  BITMAPINFOHEADER made_{};                // the header of the images this file's frames get
  size_t madeBytes_ = 0;                   // and their block size
};

// The first frame of a SER file, or null; the file is not kept open.
PackedDib* LoadSerFirstFrame(const std::filesystem::path& path);

// The bit count of the images of a SER depth: three times the depth where that is a deep-colour
// count; 24 below 8 bits and 48 for the other depths above 8 (their samples are scaled up).
int SerImageBitCount(int depth);
