// The GenTL producers this library looks for by file name, and the four producer families
// whose behaviour differs. The names are third-party data and live only in this table.
#pragma once

#include <string_view>

namespace cti {

// The producer file names tried in each directory of the producer path, in this order.
inline constexpr int kProducerFileCount = 7;
extern const char* const kProducerFileNames[kProducerFileCount];

// Family 0 is none of the four. Families 1 to 4 in table order.
inline constexpr int kFamilyCount = 4;
inline constexpr int kFamily1 = 1;
inline constexpr int kFamily3 = 3;
// Family 1 writes the CameraLink protocol map; family 2 and 1 read an image-format
// description of the device module, family 3 a stream description and sets the link on
// CameraLink interfaces; family 3 skips the connection reset.
int FamilyOf(std::string_view fileName);
// The family's word in the module's log line (null for none) and its "vendor" answer.
const char* FamilyLogWord(int family);
const char* FamilyVendor(int family);
// The protocol map line family 1 needs in GENICAM_CLPROTOCOL's folder.
std::string_view Family1ProtocolMapLine();

}  // namespace cti
