// libFuzzer target: a description as a device delivers it (zipped or plain text) through the
// node map and camera model, and the same bytes as a location URL.
#include <cstdint>
#include <string>

#include "sdk/genicam/DescriptionUrl.h"
#include "sdk/genicam/TLCamXml.h"
#include "sdk/genicam/Unzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text;
  if (!genicam::unzip(bytes, text)) text = bytes;
  // Device memory reads answer with the input bytes, wrapping around.
  genicam::PortAccess read = [&](uint64_t addr, uint8_t* buf, size_t* count) -> HRESULT {
    for (size_t i = 0; i < *count; ++i) buf[i] = size ? data[(addr + i) % size] : 0;
    return S_OK;
  };
  genicam::TLCamXml xml(text, read);
  xml.FeatureMask();
  std::string s;
  genicam::TLReadString(read, &xml, "DeviceUserID", s);
  cti::LocalUrl local;
  cti::ParseLocalUrl(bytes, local);
  if (bytes.rfind("file:", 0) == 0) cti::FileUrlPath(bytes);
  return 0;
}
