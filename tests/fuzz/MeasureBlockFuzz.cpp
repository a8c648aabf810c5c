// The measurement block reader and the clipboard payload reader over any bytes, as an opened
// image's block and a paste reach them: a block the reader took, written again, reads again.
#include <cstdint>
#include <vector>

#include "app/measure/layers/Layers.h"
#include "app/measure/layers/MeasureBlock.h"
#include "tests/fuzz/MeasureFuzzFolder.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  StartMeasureFuzzFolder(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    CLayerSet set(nullptr, nullptr);
    if (ReadBlock(set, data, size)) {
      const std::vector<uint8_t> again = WriteBlock(set, true);
      CLayerSet check(nullptr, nullptr);
      if (again.empty() || !ReadBlock(check, again.data(), again.size()) || check.CountObjects() != set.CountObjects())
        __builtin_trap();
    }
  }
  // The same bytes sealed with their size and digest, so that the layer and record readers see
  // them too.
  if (size >= kBlockHeaderSize && size <= UINT32_MAX && BlockVersionOfMagic(data) != 0) {
    std::vector<uint8_t> sealed(data, data + size);
    SealBlock(sealed.data(), sealed.size(), BlockVersionOfMagic(data));
    CLayerSet set(nullptr, nullptr);
    ReadBlock(set, sealed.data(), sealed.size());
  }
  CLayerSet set(nullptr, nullptr);
  CLayer* layer = set.AddLayer(nullptr);
  PastePayload(*layer, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  return 0;
}
