/*
 * Turns preset files into camera records and back. Reading leaves all checking to presetfile,
 * while writing lays out header, model name, records and CRC here before the file is replaced in
 * one step.
 */
#include "app/camera/CameraPresetFile.h"

#include <cstring>
#include <new>
#include <string_view>

#include "platform/win/AtomicFile.h"
#include "sdk/pipeline/PresetFile.h"

int ReadCameraPresetFile(const uint8_t* data, uint32_t size, const char16_t* cameraModel,
                         std::vector<CameraPresetRecord>& records) {
  std::vector<uint8_t> bytes;
  const int r = presetfile::Read(data, size, cameraModel, presetfile::kNameUnits, bytes);
  if (r < 0) return r;
  std::vector<CameraPresetRecord> out(bytes.size() / sizeof(CameraPresetRecord));
  // Skipped for a file without records, as memcpy must not be given the null pointers that empty
  // vectors may hold.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  records = std::move(out);
  return 0;
}

int ComparePresetModelName(const char16_t* fileModel, const char16_t* cameraModel) {
  return presetfile::CompareModelName(fileModel, presetfile::kNameUnits, cameraModel, presetfile::kNameUnits);
}

std::vector<uint8_t> BuildCameraPresetFile(const char16_t (&model)[64], const std::vector<CameraPresetRecord>& records) {
  const presetfile::Layout& layout = presetfile::LayoutOf(presetfile::kCurrentLayout);
  // layout.header already counts the closing CRC. Two records give 148 + 1040 = 1188 bytes:
  // records from 144, CRC at 1184.
  const size_t body = records.size() * sizeof(CameraPresetRecord);
  std::vector<uint8_t> out(size_t(layout.header) + body);
  std::memcpy(out.data(), &layout.tag, 16);
  for (size_t i = 0; i < 64; ++i) {
    out[16 + 2 * i] = uint8_t(model[i] & 0xFF);
    out[17 + 2 * i] = uint8_t(model[i] >> 8);
  }
  if (body) std::memcpy(out.data() + 144, records.data(), body);
  const uint32_t crc = presetfile::Crc32(out.data(), out.size() - 4);
  // Stored low byte first, as the model name is above, whatever the machine's byte order.
  for (int i = 0; i < 4; ++i) out[out.size() - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
  return out;
}

int WriteCameraPresetFile(const std::filesystem::path& path, const char16_t (&model)[64],
                          const std::vector<CameraPresetRecord>& records) {
  std::vector<uint8_t> bytes;
  try {
    bytes = BuildCameraPresetFile(model, records);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return win::WriteFileAtomic(path, view) == 0 ? 0 : -4;
}
