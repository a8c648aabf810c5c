// libFuzzer target: the device record of a discovery reply, identity part and whole record,
// then the checks; a record that reads must write back to bytes that read the same way.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>

#include "sdk/gige/GDeviceInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gige::GDeviceInfo id;
  gige::ReadIdentity(data, size, id);
  gige::GDeviceInfo r;
  if (!gige::ReadDeviceInfo(data, size, r)) return 0;
  auto bytes = gige::WriteDeviceInfo(r);
  gige::GDeviceInfo again;
  if (!gige::ReadDeviceInfo(bytes.data(), bytes.size(), again) || again.model != r.model ||
      again.resolutions.size() != r.resolutions.size())
    std::abort();
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  gige::fix_camera(r, from, 1);
  return 0;
}
