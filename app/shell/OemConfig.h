// The signed vendor configuration: 128-byte RSA blocks (PKCS #1 v1.5 type 1 under the
// vendor's private key) whose payloads form an XML document that fixes the edition, the
// identity, the camera interfaces and the library names. The public key is read from a key
// file beside the executable (a 260-byte key record).
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/CompanionFile.h"

constexpr size_t kOemKeyRecordSize = 260;
constexpr int kRsaLengthError = 1030;
constexpr int kRsaDataError = 1025;

// One block: 0 and the payload, or kRsaLengthError / kRsaDataError.
int RsaPublicDecryptBlock(std::vector<uint8_t>& out, const uint8_t* block, size_t blockLen, const uint8_t* key);
// All blocks: 0 and the concatenated payloads, or -1 (nothing returned).
int DecryptOemBlocks(const uint8_t* data, size_t len, const uint8_t* key, size_t keyLen, std::vector<uint8_t>& out);
// Hex-coded UTF-16LE text (four digits a character); empty on any fault.
QString DecodeHexUtf16(const QString& hex);
// "true" in any case or exactly "1".
bool IsFlagText(const QString& text);
// UI style number of a style name, or -1.
int UiStyleFromName(const QString& name);

struct ExtraTool {
  QString x86, x64;
  std::map<QString, QString> captions;  // language -> caption; "en" first
};

struct OemConfig {
  bool astronomy = false;
  bool gige = true;
  bool harvex = true;
  bool rtpOverRtsp = false;
  bool uvc = true;
  bool enumName = false;
  bool pelupdate = false;
  QString manifestUrl;

  std::optional<QString> app, appDisplay, company, url, display, ver, kestrix, harvexName, tel, email, appTmr,
      companyTmr, cameraSidebar;
  int uiStyle = 0;
  uint32_t uvcSam = 0;
  bool showCompanyOnMainWindow = false;
  bool showAppDisplayOnMainWindow = false;
  bool nose = false;
  int quickSave = 0;

  std::map<QString, QString> titles;  // language -> main window title
  std::vector<ExtraTool> extras;
  std::vector<int> hiddenSections;
  std::vector<std::pair<QString, QString>> uvcNames;  // pidvid -> name
};

// The identity after defaults are filled in.
struct Identity {
  QString product, productDisplay, company, url, display, version, kestrix, harvex, tel, email, appTmr, companyTmr;
};

enum class OemError {
  None,
  NoExecutablePath,  // "the exml file is missing."
  Missing,           // "The exml file is missing."
  KeyMissing,        // "The exml key file is missing."
  KeyCorrupted,      // "The exml key file is corrupted." (there, but not a key record)
  Corrupted,         // "The exml file is corrupted."
  ReadFailed,        // "Failed to read the exml file."
  ParseFailed,       // "Failed to parse the exml file, loadXML error."
  BadSyntax,         // "Bad syntax in the exml file."
  BadVersion,        // "Bad version of the exml file."
};
QString OemErrorText(OemError e);

// Parses decrypted XML text into cfg.
OemError ParseOemXml(const std::vector<uint8_t>& xml, OemConfig& cfg);
// Reads, decrypts and parses the file with the key record of keyFile.
OemError LoadOemFile(const std::filesystem::path& file, const std::filesystem::path& keyFile, OemConfig& cfg);

Identity MakeIdentity(const OemConfig& cfg);
// Camera library file name: ".so" added when the name has no extension.
QString LibraryFileName(const QString& name);
