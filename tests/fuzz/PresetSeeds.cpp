// Writes starting inputs for the preset-table fuzz target: <dir>/l<N>, one table of two records in
// each layout, for the model "Cam", with its CRC. Without them the fuzzer rarely gets past the
// tag and the CRC.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/pipeline/PresetFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
    return 2;
  }
  for (int layout = 1; layout <= presetfile::kLayoutCount; ++layout) {
    const presetfile::Layout& L = presetfile::LayoutOf(layout);
    std::vector<uint8_t> bytes(L.header - 4u + 2u * L.recordSize + 4u, 0);
    std::memcpy(bytes.data(), &L.tag, 16);
    const char16_t name[] = u"Cam";
    std::memcpy(bytes.data() + 16, name, sizeof name);
    for (size_t i = L.header - 4u; i < bytes.size() - 4u; ++i) bytes[i] = uint8_t(i * 7u);
    const uint32_t crc = presetfile::Crc32(bytes.data(), bytes.size() - 4u);
    for (int b = 0; b < 4; ++b) bytes[bytes.size() - 4u + size_t(b)] = uint8_t(crc >> (8 * b));
    std::ofstream out(std::string(argv[1]) + "/l" + std::to_string(layout), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return 1;
  }
  return 0;
}
