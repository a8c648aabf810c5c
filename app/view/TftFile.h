// The application's own ".tft" image files: a bitmap with the view's measurement block behind
// it, stored plain, as one bzip2 stream, or with an embedded JPEG in place of the bitmap. These
// readers take the image only; the view places it and hands the block to its layer set.
#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/core/PackedDib.h"

enum TftLayout : int { kTftPlain = 0, kTftCompressed = 1, kTftMarked = 2 };

// Largest measurement block a compressed file may carry.
constexpr uint32_t kMaxTftMeasurementBytes = 64u << 20;

// The layout named by the first 14 bytes of a file.
int TftLayoutOf(const uint8_t head[14]);

// Plain layout: the file stands after its 14 bytes `head`; on success it stands at the
// measurement block. Null with the message on failure.
PackedDib* ReadPlainTftImage(FILE* file, const uint8_t head[14], QString& message);

// Compressed layout from the start of the file. With `block`, the measurement block behind the
// image is read into it; a short or missing block leaves it empty and the image valid.
PackedDib* ReadCompressedTftImage(FILE* file, std::vector<uint8_t>* block, QString& message);

// Marked layout from the start of the file: the embedded JPEG's image; on success the file
// stands at the measurement block.
PackedDib* ReadMarkedTftImage(FILE* file);
