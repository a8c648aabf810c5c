/*
 * Sorts GenTL producers into families by comparing their file names, without regard to case, with
 * a constant table, and answers the per-family questions from the same table. A family's number is
 * its row index plus one and 0 means no match, so reordering the rows would break kFamily1 and
 * kFamily3.
 */
#include "sdk/genicam/ProducerFamilies.h"

#include <cctype>

namespace cti {

const char* const kProducerFileNames[kProducerFileCount] = {
    "MvFGProducerCML.cti", "MvFGProducerCXP.cti", "TLActiveSilicon_FBD02.cti", "coaxlink.cti",
    "cxplink_gentl.cti",   "cameralink_gentl.cti", "ItkCXPBoardTL.cti",
};

namespace {

struct Family {
  bool prefix;            // the file name begins with a name (else equals one)
  const char* names[2];
  const char* logWord;
  const char* vendor;
};

constexpr Family kFamilies[kFamilyCount] = {
    {true, {"TLActiveSilicon", nullptr}, nullptr, "ActiveSilicon"},
    {true, {"Itk", nullptr}, "itk", "Itk"},
    {false, {"cxplink_gentl.cti", "cameralink_gentl.cti"}, "magewell", "Magewell"},
    {false, {"coaxlink.cti", nullptr}, "euresys", "Euresys"},
};

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

int FamilyOf(std::string_view fileName) {
  for (int f = 0; f < kFamilyCount; ++f) {
    for (const char* n : kFamilies[f].names) {
      if (!n) continue;
      const std::string_view name(n);
      // substr stops at the end of a short name, and the length test then rejects it.
      // "ItkCXPBoardTL.cti" is cut to "Itk" and gives family 2.
      const std::string_view part = kFamilies[f].prefix ? fileName.substr(0, name.size()) : fileName;
      if (EqualNoCase(part, name)) return f + 1;
    }
  }
  return 0;
}

const char* FamilyLogWord(int family) {
  return family >= 1 && family <= kFamilyCount ? kFamilies[family - 1].logWord : nullptr;
}

const char* FamilyVendor(int family) {
  // An unknown family gives an empty string here, but null from FamilyLogWord.
  return family >= 1 && family <= kFamilyCount ? kFamilies[family - 1].vendor : "";
}

std::string_view Family1ProtocolMapLine() { return "Active Silicon#PHX001.1.1:GenICam#GenCP_01_00"; }

}  // namespace cti
