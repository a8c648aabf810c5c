/*
 * Loads a vendor configuration from disk and turns it into the settings and identity the program
 * runs with. LoadOemFile reads the configuration and the key record, DecryptOemBlocks recovers the
 * text block by block through RsaPublicDecryptBlock, and ParseOemXml writes what it finds into the
 * caller's OemConfig. Every failure is returned before the first write to that object, so an error
 * leaves it as it was passed in. MakeIdentity is a separate last step that replaces missing names
 * with defaults.
 */
#include "app/shell/OemConfig.h"

#include <openssl/bn.h>
#include <pugixml.hpp>

#include <QFile>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kBuildVersion = "20417.20261130";

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

}  // namespace

// The key record is a bit count of 4 bytes in host byte order, then modulus and exponent as
// 128-byte big-endian numbers. Its length is not passed, so the caller must supply the full 260
// bytes.
int RsaPublicDecryptBlock(std::vector<uint8_t>& out, const uint8_t* block, size_t blockLen, const uint8_t* key) {
  out.clear();
  uint32_t bits = 0;
  std::memcpy(&bits, key, 4);
  // Rounds up to whole bytes: 1017 to 1024 bits all give 128. The widening to size_t comes first
  // so that adding 7 cannot wrap a huge bit count.
  const size_t k = (static_cast<size_t>(bits) + 7) / 8;
  if (k == 0 || k > 128 || blockLen > k) return kRsaLengthError;
  Bn n(BN_bin2bn(key + 4, 128, nullptr));
  Bn e(BN_bin2bn(key + 4 + 128, 128, nullptr));
  Bn c(BN_bin2bn(block, static_cast<int>(blockLen), nullptr));
  Bn m(BN_new());
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  if (!n || !e || !c || !m || !ctx) return kRsaDataError;
  // RSA is defined only for values below the modulus, and a zero modulus cannot be divided by.
  if (BN_is_zero(n.get()) || BN_cmp(c.get(), n.get()) >= 0) return kRsaDataError;
  if (!BN_mod_exp(m.get(), c.get(), e.get(), n.get(), ctx.get())) return kRsaDataError;
  std::vector<uint8_t> em(k);
  // The padded form keeps leading zero bytes, which the header check below relies on. It fails
  // when the result needs more than k bytes, as it can when the bit count understates the modulus.
  if (BN_bn2binpad(m.get(), em.data(), static_cast<int>(k)) != static_cast<int>(k)) return kRsaLengthError;
  int rc = 0;
  if (em[0] != 0x00 || em[1] != 0x01) rc = kRsaDataError;
  size_t i = 2;
  // Skips the FF filler up to the 00 separator. Stopping at k - 1 keeps em[i] inside the buffer
  // even when no separator exists.
  if (rc == 0) {
    while (i < k - 1 && em[i] == 0xFF) ++i;
    if (em[i] != 0x00) rc = kRsaDataError;
  }
  if (rc == 0) {
    const size_t payload = k - (i + 1);
    // Two header bytes, at least eight FF and the separator make 11. With k = 128, eight FF put
    // the separator at i = 10 and leave 117 payload bytes, which passes; seven leave 118, and 129
    // > 128 is refused.
    if (payload + 11 > k) rc = kRsaDataError;
    else out.assign(em.begin() + static_cast<ptrdiff_t>(i + 1), em.end());
  }
  OPENSSL_cleanse(em.data(), em.size());
  return rc;
}

// Payloads are joined in file order in a local buffer, so a bad block late in the data still
// leaves out empty. 256 bytes of input are two blocks and yield at most 234 bytes.
int DecryptOemBlocks(const uint8_t* data, size_t len, const uint8_t* key, size_t keyLen, std::vector<uint8_t>& out) {
  out.clear();
  if (!data || !key || len == 0 || len % 128 != 0 || keyLen != kOemKeyRecordSize) return -1;
  std::vector<uint8_t> result, part;
  for (size_t off = 0; off < len; off += 128) {
    if (RsaPublicDecryptBlock(part, data + off, 128, key) != 0) return -1;
    result.insert(result.end(), part.begin(), part.end());
  }
  out = std::move(result);
  return 0;
}

QString DecodeHexUtf16(const QString& hex) {
  if (hex.isEmpty() || hex.size() % 4 != 0) return {};
  QString out;
  // Each group of four digits is one UTF-16 unit, so a character beyond the basic plane takes two
  // groups.
  for (qsizetype i = 0; i < hex.size(); i += 4) {
    bool ok1 = false, ok2 = false;
    const uint lo = hex.mid(i, 2).toUInt(&ok1, 16);
    const uint hi = hex.mid(i + 2, 2).toUInt(&ok2, 16);
    // toUInt accepts signs and blanks; only hex digits count.
    for (qsizetype j = i; j < i + 4; ++j)
      if (!isxdigit(static_cast<unsigned char>(hex[j].toLatin1())) || hex[j].unicode() > 0x7F) return {};
    if (!ok1 || !ok2) return {};
    // The low byte comes first: "AC20" gives lo = 0xAC and hi = 0x20, hence 0x20AC, the euro sign.
    out += QChar(static_cast<char16_t>(lo | (hi << 8)));
  }
  return out;
}

bool IsFlagText(const QString& text) { return text.compare("true", Qt::CaseInsensitive) == 0 || text == "1"; }

int UiStyleFromName(const QString& name) {
  // The position in this table is the style number ("aqua" is 5), so reordering it changes the
  // meaning of existing names. The loop bound has to follow its length.
  static const char* names[] = {"windows", "windows7", "vs2008", "lunablue", "obsidianblack", "aqua",
                                "silver", "vs2005", "office2003", "officexp", "vs97"};
  for (int i = 0; i < 11; ++i)
    if (name.compare(names[i], Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QString OemErrorText(OemError e) {
  switch (e) {
    case OemError::None: return {};
    case OemError::NoExecutablePath: return "the exml file is missing.";
    case OemError::Missing: return "The exml file is missing.";
    case OemError::KeyMissing: return "The exml key file is missing.";
    case OemError::KeyCorrupted: return "The exml key file is corrupted.";
    case OemError::Corrupted: return "The exml file is corrupted.";
    case OemError::ReadFailed: return "Failed to read the exml file.";
    case OemError::ParseFailed: return "Failed to parse the exml file, loadXML error.";
    case OemError::BadSyntax: return "Bad syntax in the exml file.";
    case OemError::BadVersion: return "Bad version of the exml file.";
  }
  return {};
}

namespace {

// An empty attribute counts as absent, so an optional filled from here never holds empty text and
// the defaults in MakeIdentity still apply.
std::optional<QString> TextAttr(const pugi::xml_node& n, const char* name) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a || !*a.value()) return std::nullopt;
  return QString::fromUtf8(a.value());
}

// Can only raise a flag. An absent attribute or other text, "0" included, leaves the current value
// alone.
void ReadFlag(const pugi::xml_node& n, const char* name, bool& flag) {
  pugi::xml_attribute a = n.attribute(name);
  if (a && IsFlagText(QString::fromUtf8(a.value()))) flag = true;
}

// lang/val children into a map; the first entry of a language stands.
void ReadLangChildren(const pugi::xml_node& n, std::map<QString, QString>& map) {
  for (pugi::xml_node c : n.children()) {
    auto lang = TextAttr(c, "lang");
    auto val = TextAttr(c, "val");
    if (!lang || !val) continue;
    const QString text = DecodeHexUtf16(*val);
    if (text.isEmpty()) continue;
    map.emplace(*lang, text);
  }
}

// Matching is case-sensitive. The numbers have gaps (33 and 35 to 38 are not used), so they can't
// be derived from the position in the table.
int SectionNumber(const char* name) {
  static const std::pair<const char*, int> table[] = {
      {"bitdepth", 2},    {"whitebalance", 3}, {"coloradjust", 4}, {"power", 5},        {"framerate", 6},
      {"color", 7},       {"flip", 8},         {"rotate", 9},      {"sample", 10},      {"roi", 11},
      {"digitalbin", 12}, {"histogram", 13},   {"dfc", 14},        {"bl", 15},          {"livestack", 16},
      {"cool", 17},       {"misc", 18},        {"preset", 19},     {"bps", 20},         {"format", 21},
      {"cg", 22},         {"blackbalance", 23}, {"pixelformat", 24}, {"ffc", 25},       {"usm", 26},
      {"focus", 27},      {"nr", 28},          {"heat", 29},       {"codec", 30},       {"lightsource", 31},
      {"dynamicdefect", 32}, {"overclock", 34}, {"cds", 39},       {"shutter", 40},     {"readout", 41},
      {"hardwarebin", 42}, {"lane", 43},       {"voltagebias", 44}};
  for (const auto& [n, v] : table)
    if (std::strcmp(n, name) == 0) return v;
  return -1;
}

// Fields are overwritten only by attributes that have text, so several oem elements merge and the
// later one wins for each attribute it carries.
void ReadOemElement(const pugi::xml_node& n, OemConfig& cfg) {
  auto set = [&](std::optional<QString>& field, const char* name) {
    if (auto v = TextAttr(n, name)) field = v;
  };
  set(cfg.app, "app");
  set(cfg.appDisplay, "appdisplay");
  set(cfg.company, "company");
  set(cfg.url, "url");
  set(cfg.display, "display");
  set(cfg.ver, "ver");
  set(cfg.tel, "tel");
  set(cfg.email, "email");
  set(cfg.appTmr, "apptmr");
  set(cfg.companyTmr, "companytmr");
  set(cfg.cameraSidebar, "camerasidebar");
  if (auto v = TextAttr(n, "kestrix")) cfg.kestrix = LibraryFileName(v->left(259));
  // On this element "harvex" is a library name; on the root element the same attribute is an
  // on/off flag.
  if (auto v = TextAttr(n, "harvex")) cfg.harvexName = LibraryFileName(v->left(259));
  if (auto v = TextAttr(n, "uistyle")) {
    const int s = UiStyleFromName(*v);
    if (s >= 0) cfg.uiStyle = s;
  }
  // Read as hexadecimal, so "10" is 16; text that doesn't parse stores 0.
  if (auto v = TextAttr(n, "uvcsam")) cfg.uvcSam = v->toUInt(nullptr, 16);
  ReadFlag(n, "showcompanyonmainwindow", cfg.showCompanyOnMainWindow);
  ReadFlag(n, "showappdisplayonmainwindow", cfg.showAppDisplayOnMainWindow);
  ReadFlag(n, "nose", cfg.nose);
  if (auto v = TextAttr(n, "quicksave")) cfg.quickSave = v->toInt();
}

}  // namespace

// Directories are dropped and a dot anywhere in the file name counts as an extension: "lib/cam"
// becomes "cam.so", while "cam.so.2" stays as it is.
QString LibraryFileName(const QString& name) {
  const QString file = name.section('/', -1);
  if (file.contains('.')) return file;
  return file + ".so";
}

OemError ParseOemXml(const std::vector<uint8_t>& xml, OemConfig& cfg) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r) return OemError::ParseFailed;
  pugi::xml_node root = doc.child("quarvel");
  if (!root) return OemError::BadSyntax;
  // A root without attributes skips the version check and keeps the flags' current values.
  if (root.first_attribute()) {
    pugi::xml_attribute v = root.attribute("version");
    if (!v || QString::fromUtf8(v.value()).compare("2", Qt::CaseInsensitive) != 0) return OemError::BadVersion;
    // Must be read before the children, because the uvc branch below depends on it.
    ReadFlag(root, "ascom", cfg.astronomy);
    ReadFlag(root, "gige", cfg.gige);
    ReadFlag(root, "harvex", cfg.harvex);
    ReadFlag(root, "rtpoverrtsp", cfg.rtpOverRtsp);
    ReadFlag(root, "uvc", cfg.uvc);
    ReadFlag(root, "enumname", cfg.enumName);
    // The update attribute carries the manifest address; empty or "0..." keeps the check off.
    const QString update = QString::fromUtf8(root.attribute("pelupdate").value());
    if (!update.isEmpty() && !update.startsWith('0')) {
      cfg.pelupdate = true;
      cfg.manifestUrl = update;
    }
  }
  for (pugi::xml_node c : root.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string name = c.name();
    if (name == "oem") {
      ReadOemElement(c, cfg);
    } else if (name == "title") {
      ReadLangChildren(c, cfg.titles);
    } else if (name == "extra") {
      auto title = TextAttr(c, "title");
      auto x86 = TextAttr(c, "x86");
      auto x64 = TextAttr(c, "x64");
      // A tool needs a title and at least one of the two paths; the other stays empty.
      if (!title || (!x86 && !x64)) continue;
      ExtraTool t;
      t.x86 = x86.value_or(QString());
      t.x64 = x64.value_or(QString());
      // Goes in before the children are read. As the first entry of a language stands, a child
      // with lang "en" can't replace the title.
      t.captions.emplace("en", *title);
      ReadLangChildren(c, t.captions);
      cfg.extras.push_back(std::move(t));
    } else if (name == "camerapane") {
      for (pugi::xml_node e : c.children()) {
        const int num = SectionNumber(e.attribute("e").value());
        if (num >= 0) cfg.hiddenSections.push_back(num);
      }
    } else if (name == "uvc") {
      if (cfg.astronomy) continue;
      for (pugi::xml_node e : c.children()) {
        auto pidvid = TextAttr(e, "pidvid");
        // The name must be present but may be empty, whereas an empty pidvid drops the entry.
        if (!pidvid || !e.attribute("name")) continue;
        cfg.uvcNames.emplace_back(*pidvid, QString::fromUtf8(e.attribute("name").value()));
      }
    }
  }
  return OemError::None;
}

OemError LoadOemFile(const std::filesystem::path& file, const std::filesystem::path& keyFile, OemConfig& cfg) {
  std::unique_ptr<FILE, decltype(&fclose)> f(std::fopen(file.c_str(), "rb"), fclose);
  if (!f) return OemError::Missing;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return OemError::ReadFailed;
  const long long size = std::ftell(f.get());
  // Also catches an empty file and a failed ftell, which returns -1, before the size is used for
  // the allocation.
  if (size <= 0 || size > 1048576) return OemError::Corrupted;
  std::rewind(f.get());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return OemError::ReadFailed;
  f.reset();

  QFile kf(QString::fromStdString(keyFile.string()));
  if (!kf.open(QIODevice::ReadOnly)) return OemError::KeyMissing;
  // The configuration file has already been read here, so when both files are missing the result
  // is Missing, not KeyMissing.
  if (kf.size() != static_cast<qint64>(kOemKeyRecordSize)) return OemError::KeyCorrupted;
  const QByteArray key = kf.readAll();
  if (key.size() != static_cast<qsizetype>(kOemKeyRecordSize)) return OemError::ReadFailed;

  std::vector<uint8_t> xml;
  // A length that isn't a multiple of 128, a key that doesn't fit and bad padding all end as
  // Corrupted, as does a file whose blocks carry no payload.
  if (DecryptOemBlocks(bytes.data(), bytes.size(), reinterpret_cast<const uint8_t*>(key.constData()),
                       static_cast<size_t>(key.size()), xml) != 0 ||
      xml.empty())
    return OemError::Corrupted;
  return ParseOemXml(xml, cfg);
}

Identity MakeIdentity(const OemConfig& cfg) {
  Identity id;
  id.product = cfg.app.value_or(cfg.astronomy ? QString("QuarvelSky") : QString("Quarvel"));
  id.productDisplay = cfg.appDisplay.value_or(QString());
  id.company = cfg.company.value_or(QString("QuarvelImaging"));
  id.url = cfg.url.value_or(QString("https://quarvel.invalid"));
  // Falls back to the url just settled above, so that line has to come first.
  id.display = cfg.display.value_or(id.url);
  // A vendor ver replaces only the leading part: "5.1" gives "5.1." followed by kBuildVersion.
  id.version = cfg.ver ? *cfg.ver + "." + kBuildVersion : QString("4.12.") + kBuildVersion;
  id.kestrix = cfg.kestrix.value_or(QString("libkestrix.so"));
  id.harvex = cfg.harvexName.value_or(QString("libharvex.so"));
  id.tel = cfg.tel.value_or(QString());
  id.email = cfg.email.value_or(QString());
  id.appTmr = cfg.appTmr.value_or(QString());
  id.companyTmr = cfg.companyTmr.value_or(QString());
  return id;
}
