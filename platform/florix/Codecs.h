// Readers and writers of the formats behind Florix_Open and Florix_Save (library-internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/florix/DibBlock.h"
#include "platform/florix/Florix.h"

namespace florix {

// A reader gets the whole file in memory; it fills `err` when it returns null. The options
// are zeroed by the caller except for the request fields.
using Reader = BITMAPINFOHEADER* (*)(const uint8_t* data, size_t size, FlorixOptions& o, std::string& err);
// A writer appends the encoded file to `out`; false with `err` filled on failure.
using Writer = bool (*)(const BITMAPINFOHEADER* image, const FlorixOptions& o, std::string& out, std::string& err);

BITMAPINFOHEADER* ReadBmp(const uint8_t* data, size_t size, FlorixOptions& o, std::string& err);
BITMAPINFOHEADER* ReadPng(const uint8_t* data, size_t size, FlorixOptions& o, std::string& err);
BITMAPINFOHEADER* ReadJpeg(const uint8_t* data, size_t size, FlorixOptions& o, std::string& err);
BITMAPINFOHEADER* ReadTiff(const uint8_t* data, size_t size, FlorixOptions& o, std::string& err);
// Reads `bytes` bytes at `offset` of an open file into `to`; false when the file ends first or a
// read fails.
bool ReadFileAt(int fd, uint64_t offset, uint8_t* to, size_t bytes);
// A bitmap read straight from an open file of `n` bytes into the image's rows; `head` holds the
// file's first `have` bytes, at least 2 KiB (every header and colour table byte).
BITMAPINFOHEADER* ReadBmpFile(int fd, uint64_t n, const uint8_t* head, size_t have, std::string& err);
bool WriteBmp(const BITMAPINFOHEADER* image, const FlorixOptions& o, std::string& out, std::string& err);
bool WritePng(const BITMAPINFOHEADER* image, const FlorixOptions& o, std::string& out, std::string& err);
bool WriteJpeg(const BITMAPINFOHEADER* image, const FlorixOptions& o, std::string& out, std::string& err);
bool WriteTiff(const BITMAPINFOHEADER* image, const FlorixOptions& o, std::string& out, std::string& err);
// TIFF straight into an open file: a new file, or with `append` a page added after the pages the
// file holds. The EXIF fields of o.info go into the page itself (with hasInfo or hasTimestamp).
bool WriteTiffFile(int fd, bool append, const BITMAPINFOHEADER* image, const FlorixOptions& o, std::string& err);

// EXIF through libexiv2 on an encoded file in memory. `orientation` gets the EXIF orientation
// (1..8), 1 when the file has none.
bool ReadExif(const uint8_t* data, size_t size, FlorixImageInfo& info, unsigned& orientation);
bool WriteExif(std::string& encoded, const FlorixImageInfo& info);

// The picture turned and mirrored as EXIF orientation 2..8 says (other values leave it as it is);
// consumes `image`. Null when out of memory.
BITMAPINFOHEADER* Orient(BITMAPINFOHEADER* image, unsigned orientation);

// Helpers shared by the codecs.
bool IsIdentityGrey(const BITMAPINFOHEADER* image);  // 8-bit with entry i = (i, i, i)
bool IsAllGrey(const BITMAPINFOHEADER* image);       // 24-, 32-bit or deep with b = g = r everywhere
// 32-bit with a fourth byte that is not 0 everywhere (all 0: the byte is unused, not alpha).
bool HasAlpha(const BITMAPINFOHEADER* image);
// Significant bits of one sample: 8 for 8-bit forms, bits / 3 for deep colour, bits for grey16.
unsigned SampleBits(unsigned bitCount);
// Application block (calibration + measurement block) as stored in PNG and JPEG files.
std::string PackAppBlock(const FlorixOptions& o);
void UnpackAppBlock(const uint8_t* data, size_t size, FlorixOptions& o);

}  // namespace florix
