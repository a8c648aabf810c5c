/*
 * Converts a camera's self-description record between wire bytes and GDeviceInfo, checks and
 * repairs it, and uses its item table to pick values out of frame data. One set of Visit templates
 * fixes the field order: with Reader they parse, with Writer they serialize, so a change to the
 * layout reaches both directions. The read functions judge little beyond bounds and version;
 * fix_camera then completes the identity, mends some fields and refuses records that contradict
 * themselves. ReadFrameInfo works from the item offsets and clock rate of such a record, but tests
 * them again against each frame.
 */
#include "sdk/gige/GDeviceInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "sdk/gige/GBytes.h"
#include "sdk/gige/GConfig.h"

namespace gige {

// Returns the first entry with this id, so a later duplicate is ignored. The pointer goes into
// params and is valid only until that vector changes.
const GParam* GDeviceInfo::Param(uint32_t id) const {
  for (const auto& p : params)
    if (p.id == id) return &p;
  return nullptr;
}

namespace {

// Reads from a bounded span; the first field that does not fit marks the whole read failed and
// makes every later step a no-op.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  uint64_t left() const { return ok_ ? n_ - pos_ : 0; }
  static constexpr bool kWriting = false;

  // Gate for every read. pos_ moves only after a successful test, so n_ - pos_ cannot wrap, and
  // once ok_ is false it stays false; callers may therefore run a whole layout and test ok() once
  // at the end.
  bool Need(uint64_t k) {
    if (!ok_ || uint64_t(n_ - pos_) < k) return ok_ = false;
    return true;
  }
  // On failure dst is left as it was. The multi-byte readers start from a zeroed buffer, so they
  // store 0 instead.
  void Bytes(uint8_t* dst, size_t k) {
    if (!Need(k)) return;
    std::memcpy(dst, p_ + pos_, k);
    pos_ += k;
  }
  void U8(uint8_t& v) { Bytes(&v, 1); }
  void U16(uint16_t& v) {
    uint8_t b[2] = {};
    Bytes(b, 2);
    v = Rd16(b);
  }
  void I16(int16_t& v) {
    uint16_t u = 0;
    U16(u);
    v = int16_t(u);
  }
  void U32(uint32_t& v) {
    uint8_t b[4] = {};
    Bytes(b, 4);
    v = Rd32(b);
  }
  void I32(int32_t& v) {
    uint32_t u = 0;
    U32(u);
    v = int32_t(u);
  }
  void U64(uint64_t& v) {
    uint8_t b[8] = {};
    Bytes(b, 8);
    v = Rd64(b);
  }
  void I64(int64_t& v) {
    uint64_t u = 0;
    U64(u);
    v = int64_t(u);
  }
  void F32(float& v) {
    uint32_t u = 0;
    U32(u);
    // Copies the bit pattern, since a cast would convert the integer's value to a float.
    std::memcpy(&v, &u, 4);
  }
  void F64(double& v) {
    uint64_t u = 0;
    U64(u);
    std::memcpy(&v, &u, 8);
  }
  // Short text: capacity C, length L, C bytes.
  void Text(std::string& s) {
    s.clear();
    if (!Need(2)) return;
    uint8_t cap = p_[pos_], len = p_[pos_ + 1];
    // pos_ has not moved yet, so this covers the two header bytes and the full capacity together.
    // The sum is taken in 64 bits and cannot wrap.
    if (!Need(uint64_t(cap) + 2)) return;
    const uint8_t* body = p_ + pos_ + 2;
    // Length 0xFF marks a text without content: it is accepted when the capacity is 0 or the body
    // starts with 0xFF too, and leaves s empty. Any other length must fit the capacity.
    if (len == 0xFF) {
      if (cap > 0 && body[0] != 0xFF) {
        ok_ = false;
        return;
      }
    } else if (len > cap) {
      ok_ = false;
      return;
    } else {
      s.assign(reinterpret_cast<const char*>(body), len);
    }
    // Skips the capacity, not the length. The bytes 04 02 41 42 00 00 give "AB" and move on by 6.
    pos_ += 2 + size_t(cap);
  }
  void Addr(std::string& s) {
    uint8_t b[16] = {};
    Bytes(b, 16);
    s.clear();
    if (!ok_) return;
    bool zero = std::all_of(b, b + 16, [](uint8_t c) { return c == 0; });
    if (zero) return;
    char t[INET_ADDRSTRLEN] = {};
    in_addr a;
    std::memcpy(&a, b, 4);
    inet_ntop(AF_INET, &a, t, sizeof t);
    s = t;
  }
  // Block: u16 byte length B, u8 count N, B bytes. Elements are read inside the B bytes only;
  // the next field starts right after them whatever the count says.
  template <class T, class F>
  void Block(std::vector<T>& v, F&& elem) {
    v.clear();
    uint16_t b = 0;
    uint8_t n = 0;
    U16(b);
    U8(n);
    // Also catches a failed read of the length or count, because Need stays false after the first
    // failure.
    if (!Need(b)) return;
    Reader sub(p_ + pos_, b);
    for (unsigned i = 0; i < n; ++i) {
      T t{};
      elem(sub, t);
      // An element that does not fit ends the list without failing the record. With B = 10, N = 3
      // and 4-byte elements, two are kept, the third is dropped, and the outer reader still moves
      // on by 10.
      if (!sub.ok()) break;
      v.push_back(std::move(t));
    }
    pos_ += b;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Counterpart of Reader with the same method names, so the Visit templates compile for both. It
// appends to out and has no failure state; kWriting lets a template choose a branch at compile
// time.
class Writer {
 public:
  static constexpr bool kWriting = true;
  std::vector<uint8_t> out;
  bool ok() const { return true; }
  void Bytes(const uint8_t* src, size_t k) { out.insert(out.end(), src, src + k); }
  void U8(const uint8_t& v) { out.push_back(v); }
  void U16(const uint16_t& v) {
    uint8_t b[2];
    Wr16(b, v);
    Bytes(b, 2);
  }
  void I16(const int16_t& v) { U16(uint16_t(v)); }
  void U32(const uint32_t& v) {
    uint8_t b[4];
    Wr32(b, v);
    Bytes(b, 4);
  }
  void I32(const int32_t& v) { U32(uint32_t(v)); }
  void U64(const uint64_t& v) {
    uint8_t b[8];
    Wr64(b, v);
    Bytes(b, 8);
  }
  void I64(const int64_t& v) { U64(uint64_t(v)); }
  void F32(const float& v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    U32(u);
  }
  void F64(const double& v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    U64(u);
  }
  void Text(const std::string& s) {
    // Longer texts are cut to 254 bytes, because 255 in the length byte is what the reader takes
    // for a text without content. Capacity is written equal to length, so there is no padding.
    size_t n = std::min<size_t>(s.size(), 254);
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n));
    Bytes(reinterpret_cast<const uint8_t*>(s.data()), n);
  }
  void Addr(const std::string& s) {
    uint8_t b[16] = {};
    in_addr a{};
    // An empty or unparsable address goes out as 16 zero bytes, which Reader::Addr turns back into
    // an empty string.
    if (!s.empty() && inet_pton(AF_INET, s.c_str(), &a) == 1) std::memcpy(b, &a, 4);
    Bytes(b, 16);
  }
  template <class T, class F>
  void Block(const std::vector<T>& v, F&& elem) {
    // Keeps an index, not a pointer, because out may reallocate while the elements are appended.
    // The length is written as 0 here and patched once the elements' size is known.
    size_t at = out.size();
    U16(0);
    U8(uint8_t(std::min<size_t>(v.size(), 255)));
    size_t start = out.size();
    // The count is one byte, so elements past the 255th are not written. The cast is needed
    // because the visitors take mutable references for the reader's sake.
    for (size_t i = 0; i < v.size() && i < 255; ++i) elem(*this, const_cast<T&>(v[i]));
    Wr16(out.data() + at, uint16_t(out.size() - start));
  }
};

template <class A>
void VisitU32(A& a, uint32_t& v) { a.U32(v); }
template <class A>
void VisitU16(A& a, uint16_t& v) { a.U16(v); }
template <class A>
void VisitU8(A& a, uint8_t& v) { a.U8(v); }

template <class A>
void VisitResolution(A& a, GResolution& r, uint8_t version) {
  a.U32(r.width);
  a.U32(r.height);
  a.U32(r.maxframerate);
  a.U32(r.ratioNum);
  a.U32(r.ratioDen);
  // Before version 5 hmin is exactly two plain words and there are no names. The writer pads from
  // local copies, so the source record stays unchanged: hmin {7} goes out as 7, 0. The reader
  // always produces two entries.
  if (version < 5) {
    if constexpr (A::kWriting) {
      uint32_t h0 = r.hmin.size() > 0 ? r.hmin[0] : 0, h1 = r.hmin.size() > 1 ? r.hmin[1] : 0;
      a.U32(h0);
      a.U32(h1);
    } else {
      r.hmin.assign(2, 0);
      a.U32(r.hmin[0]);
      a.U32(r.hmin[1]);
    }
  } else {
    a.Block(r.hmin, VisitU32<A>);
    a.Block(r.names, [](A& s, GResName& n) {
      s.Text(n.name);
      s.Block(n.hmin, VisitU32<A>);
      s.Block(n.maxfps, VisitU32<A>);
    });
  }
  a.U32(r.extra1);
  a.U32(r.extra2);
  a.Block(r.maxfps, VisitU32<A>);
  // The version comes from the enclosing record, because a resolution entry carries none of its
  // own.
  if (version >= 2) a.Block(r.formats, VisitU8<A>);
}

// The leading part of the record, kept apart so that it can be read alone. The version comes first
// because the layout of later fields depends on it.
template <class A>
void VisitIdentity(A& a, GDeviceInfo& r) {
  a.U8(r.version);
  a.Text(r.sid);
  a.Text(r.sn);
  a.Text(r.name);
  a.Text(r.pdate);
  a.Bytes(r.mac, 6);
}

// The order of these calls is the wire format: fields carry no tags, so moving, adding or dropping
// one shifts everything behind it. New fields need a version test, as at the end.
template <class A>
void VisitRest(A& a, GDeviceInfo& r) {
  a.U8(r.addrcfg);
  a.Bytes(r.reserved, 16);
  a.Addr(r.addr2);
  a.Addr(r.addr3);
  a.U64(r.flags);
  a.U32(r.flags2);
  a.F32(r.xpixsz);
  a.F32(r.ypixsz);
  a.U8(r.ioctrol);
  a.U8(r.bayer);
  a.U8(r.hsizecode);
  a.U8(r.defres);
  a.U8(r.deffmt);
  for (auto& v : r.limits3) a.U16(v);
  for (auto& v : r.matrix) a.F64(v);
  a.U16(r.ctrlport);
  a.U16(r.streamport);
  a.Block(r.flashzones, VisitU32<A>);
  a.U32(r.eraseblock);
  a.U32(r.eepromsize);
  a.Text(r.model);
  a.Text(r.oem);
  a.Text(r.fwver);
  a.Text(r.hwver);
  a.Text(r.fpgaver);
  for (auto& v : r.roifactor) a.U16(v);
  for (auto& v : r.roimin) a.U16(v);
  a.Block(r.ispoffset, VisitU16<A>);
  a.U32(r.vminmargin);
  a.U32(r.sensorclock);
  a.U32(r.vminmax);
  for (auto& v : r.limits4) a.U32(v);
  a.U32(r.extrabytes);
  a.U32(r.aestep);
  a.I64(r.tsclock);
  a.Block(r.frameinfo, [](A& s, GFrameInfoItem& f) {
    s.U16(f.id);
    s.I16(f.offset);
  });
  // Read from the record already filled by VisitIdentity, which must therefore run first.
  const uint8_t version = r.version;
  a.Block(r.resolutions, [version](A& s, GResolution& res) { VisitResolution(s, res, version); });
  a.Block(r.params, [](A& s, GParam& p) {
    s.U32(p.id);
    s.I32(p.min);
    s.I32(p.max);
    s.I32(p.def);
  });
  // Each version keeps the fields of the ones before it and adds its own ahead of the trailer. A
  // version 3 record has roinlimits, text5 and formats, but not bytes6 or words7.
  if (version >= 2) {
    a.Block(r.roinlimits, VisitU16<A>);
    a.Text(r.text5);
  }
  if (version >= 3) a.Block(r.formats, VisitU8<A>);
  if (version >= 4) a.Block(r.bytes6, VisitU8<A>);
  if (version >= 5) a.Block(r.words7, VisitU32<A>);
  a.Bytes(r.trailer, 2);
}

}  // namespace

// Needs only the leading bytes; what follows is ignored and the version is not range-checked. On
// failure out may be partly filled.
bool ReadIdentity(const uint8_t* data, size_t len, GDeviceInfo& out) {
  Reader rd(data, len);
  VisitIdentity(rd, out);
  return rd.ok();
}

bool ReadDeviceInfo(const uint8_t* data, size_t len, GDeviceInfo& out) {
  Reader rd(data, len);
  VisitIdentity(rd, out);
  // Tested before the rest is parsed, because the version selects the layout. Versions from 6 to
  // 127 are accepted and read like version 5; bytes left over after the trailer are ignored.
  if (rd.ok() && (out.version < 1 || out.version > 127)) return false;
  VisitRest(rd, out);
  return rd.ok();
}

// Writes the layout that in.version selects, so fields belonging to newer versions are left out
// even when they are filled.
std::vector<uint8_t> WriteDeviceInfo(const GDeviceInfo& in) {
  Writer w;
  GDeviceInfo& r = const_cast<GDeviceInfo&>(in);  // the writer only reads
  VisitIdentity(w, r);
  VisitRest(w, r);
  return std::move(w.out);
}

// Model flag bit -> pixel format code, shared with the model code.
namespace {
struct FmtBit {
  int bit;
  uint8_t code;
};
// Each bit and each code stands here once, so the table itself never counts a format twice.
// Several bits lie above 31, hence the 64-bit flags in Bit.
constexpr FmtBit kFmtBits[] = {{31, 0}, {12, 1}, {55, 13}, {13, 2}, {53, 12}, {57, 19}, {14, 3}, {15, 4},
                               {27, 5}, {28, 6}, {29, 7},  {30, 8}, {32, 9},  {33, 10}, {34, 11}};
bool Bit(uint64_t f, int b) { return (f >> b) & 1; }
}  // namespace

// Adds the flagged formats to the listed ones: bits 31 and 12 plus one entry in formats give 3. A
// code present in both places counts twice. fix_camera passes the sum to checkGResolution as the
// expected hmin size.
uint32_t FormatCount(const GDeviceInfo& r) {
  uint32_t n = 0;
  for (auto fb : kFmtBits) n += Bit(r.flags, fb.bit);
  return n + uint32_t(r.formats.size());
}

bool FormatOffered(const GDeviceInfo& r, uint8_t code) {
  for (auto fb : kFmtBits)
    if (fb.code == code && Bit(r.flags, fb.bit)) return true;
  return std::find(r.formats.begin(), r.formats.end(), code) != r.formats.end();
}

// The sender's address always replaces ip, while sn and sid are filled only when empty. sn must be
// settled first because sid is built from it: "0a1b2c3d4e5f" on interface 3 becomes
// "0a1b2c3d4e5f~3".
void CompleteIdentity(GDeviceInfo& r, const sockaddr_in& sender, uint32_t ifindex) {
  char t[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sender.sin_addr, t, sizeof t);
  r.ip = t;
  bool macZero = std::all_of(r.mac, r.mac + 6, [](uint8_t c) { return c == 0; });
  if (r.sn.empty() && !macZero) {
    // Six bytes as two hex digits each, plus the terminator.
    char hex[13];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x", r.mac[0], r.mac[1], r.mac[2], r.mac[3], r.mac[4],
                  r.mac[5]);
    r.sn = hex;
  }
  if (r.sid.empty()) r.sid = r.sn + "~" + std::to_string(int(ifindex));
}

// Bytes that an item's value takes in the frame data. 0 stands for an unknown id, which
// ReadFrameInfo skips.
uint32_t FrameInfoItemSize(uint16_t id) {
  switch (id) {
    case 1:
    case 7:
    case 11:
      return 8;
    case 3:
    case 4:
      return 2;
    case 0:
    case 2:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 12:
      return 4;
    case 13:
      return kPositionBlockBytes;
    default:
      return 0;
  }
}

// The caller must guarantee the bytes: the reads reach up to p + 30. out is written only when the
// block passes every test, so a refused one leaves the earlier position in place.
bool ReadPositionBlock(const uint8_t* p, GPosition& out) {
  GPosition g;
  g.utcStart = Rd64(p);
  g.utcEnd = Rd64(p + 8);
  g.longitude = int32_t(Rd32(p + 16));
  g.latitude = int32_t(Rd32(p + 20));
  g.altitude = int32_t(Rd32(p + 24));
  g.satellites = Rd16(p + 28);
  if (g.satellites == 0 || g.utcEnd < g.utcStart) return false;
  if (g.longitude < -180000000 || g.longitude > 180000000 || g.latitude < -90000000 || g.latitude > 90000000)
    return false;
  out = g;
  return true;
}

bool checkGResolution(const std::vector<GResolution>& res, uint32_t nfmt) {
  if (res.empty()) return false;
  if (res[0].ratioNum != 1 || res[0].ratioDen != 1) return false;
  // The first entry is the reference: it must have ratio 1:1 and no later one may exceed its area.
  // The products are taken in 64 bits because two 32-bit sides can overflow.
  const uint64_t maxArea = uint64_t(res[0].width) * res[0].height;
  const char* n = "checkGResolution";
  for (const auto& r : res) {
    if (uint64_t(r.width) * r.height > maxArea) {
      GLog(kOptLogError, "%s: max res must be at first", n);
      return false;
    }
    if (r.ratioDen == 0) {
      GLog(kOptLogError, "%s: bad ratio Denominator, %d", n, int(r.ratioDen));
      return false;
    }
    // The ratio may not be below one: 3/2 passes, 1/2 is refused.
    if (r.ratioDen > r.ratioNum) {
      GLog(kOptLogError, "%s: bad ratio Numerator, %d", n, int(r.ratioNum));
      return false;
    }
    // An entry with zero area may leave its frame rate at 0.
    if (uint64_t(r.width) * r.height != 0 && r.maxframerate == 0) {
      GLog(kOptLogError, "%s: maxframerate empty", n);
      return false;
    }
    if (r.hmin.empty()) {
      GLog(kOptLogError, "%s: hmin empty", n);
      return false;
    }
    // One or two hmin values are accepted whatever the format count; from three on there must be
    // one per format. With nfmt = 5, sizes 1, 2 and 5 pass while 3 and 4 fail.
    if (r.hmin.size() >= 3 && r.hmin.size() != nfmt) {
      GLog(kOptLogError, "%s: hmin size != %u", n, nfmt);
      return false;
    }
    for (const auto& nm : r.names) {
      if (nm.name != "LN") {
        GLog(kOptLogError, "%s: bad name, %s", n, nm.name.c_str());
        return false;
      }
      if (nm.hmin.empty() || nm.maxfps.empty()) {
        GLog(kOptLogError, "%s: empty hmin or maxfps", n);
        return false;
      }
    }
  }
  return true;
}

namespace {
// Excludes the space as well as control and non-ASCII bytes. An empty string passes, so callers
// test for that themselves.
bool Printable(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) >= 33 && uint8_t(c) <= 126; });
}
}  // namespace

// Completion and repairs are made in place, so r may be changed even when the result is false. The
// order matters: later checks rely on what earlier ones repaired or established.
bool fix_camera(GDeviceInfo& r, const sockaddr_in& sender, uint32_t ifindex) {
  const char* N = "fix_camera";
  const uint32_t E = kOptLogError;
  CompleteIdentity(r, sender, ifindex);
  // 2: flag fix-ups
  if (Bit(r.flags, 56)) r.flags2 |= 1u << 6;
  // When none of bits 45 to 48 is set, bit 45 is taken as the default.
  if (!Bit(r.flags, 45) && !Bit(r.flags, 46) && !Bit(r.flags, 47) && !Bit(r.flags, 48)) r.flags |= 1ull << 45;
  if (!Bit(r.flags, 18)) r.ispoffset.clear();
  // 3: erase block
  if (r.eraseblock > 65535) {
    // Sizes above 65535 must be multiples of 1024: 131072 passes, 70000 is refused.
    if (r.eraseblock % 1024 != 0) {
      GLog(E, "%s: bad flash erase block size, %u", N, r.eraseblock);
      return false;
    }
  } else {
    GLog(E, "%s: bad flash erase block size, fix: %u, %u", N, r.eraseblock, 65536u);
    // Smaller sizes, zero included, are raised, not refused. This also keeps the modulo in the
    // flash zone check from dividing by zero.
    r.eraseblock = 65536;
  }
  // Service mode accepts the record here, with only the identity and the repairs above done. Code
  // using such a record cannot count on anything checked below, such as a non-empty resolution
  // list or filtered frameinfo items.
  if (Lenient()) return true;
  // 5: production date
  if (!r.pdate.empty()) {
    bool digits = std::all_of(r.pdate.begin(), r.pdate.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Only the length and the digits are tested, not whether they form a real date.
    if ((r.pdate.size() != 6 && r.pdate.size() != 8) || !digits) {
      GLog(E, "%s: bad product date", N);
      return false;
    }
  }
  // 6: sensor flag
  int sensors = Bit(r.flags, 0) + Bit(r.flags, 1) + Bit(r.flags, 2);
  if (sensors == 0) {
    GLog(E, "%s: no sensor flag", N);
    return false;
  }
  if (sensors > 1) {
    GLog(E, "%s: sensor flag conflict", N);
    return false;
  }
  // 7: names
  if (r.model.empty() || !Printable(r.model)) {
    GLog(E, "%s: bad model name", N);
    return false;
  }
  if (!r.oem.empty() && !Printable(r.oem)) {
    GLog(E, "%s: bad oem name", N);
    return false;
  }
  // 8, 9
  if (!(r.xpixsz > 0) || !(r.ypixsz > 0)) {
    // The tests are written as !(x > 0) so that a NaN is refused along with zero and negative
    // sizes.
    GLog(E, "%s: bad xpixsz = %f, ypixsz = %f", N, double(r.xpixsz), double(r.ypixsz));
    return false;
  }
  if (r.ioctrol >= 5) {
    GLog(E, "%s: bad ioctrol = %hhu", N, r.ioctrol);
    return false;
  }
  // 10
  if (!checkGResolution(r.resolutions, FormatCount(r))) {
    GLog(E, "%s: bad res", N);
    return false;
  }
  // The frame-rate limits of a precise-rate camera divide by its line times: a zero there
  // is a broken record, not a camera without limits.
  if (Bit(r.flags, 38)) {
    bool zero = false;
    for (const auto& res : r.resolutions) {
      zero = zero || std::find(res.hmin.begin(), res.hmin.end(), 0u) != res.hmin.end();
      for (const auto& nm : res.names) zero = zero || std::find(nm.hmin.begin(), nm.hmin.end(), 0u) != nm.hmin.end();
    }
    if (zero) {
      GLog(E, "%s: bad hmin, 0", N);
      return false;
    }
  }
  // 11: ISP offsets
  {
    size_t n = r.ispoffset.size(), nr = r.resolutions.size();
    // With three resolutions the allowed sizes are 0, 2 and 6, and also 10 when bit 5 is set (4 *
    // 3 = 10 + 2). Without bit 18 the list was already cleared above.
    bool ok = Bit(r.flags, 18) ? (n == 0 || n == 2 || n == 2 * nr || (Bit(r.flags, 5) && 4 * nr == n + 2)) : n == 0;
    if (!ok) {
      GLog(E, "%s: bad ispoffset", N);
      return false;
    }
  }
  // 12
  if (r.defres >= r.resolutions.size()) {
    // defres is an index into resolutions, which checkGResolution has shown not to be empty.
    GLog(E, "%s: bad defres, %hhu", N, r.defres);
    return false;
  }
  // 13: trigger
  if (Bit(r.flags, 20)) {
    // Bit 20 and ioctrol must agree: with the bit, ioctrol is 1 to 4 and bit 19 is set too;
    // without it, ioctrol is 0.
    if (r.ioctrol == 0) {
      GLog(E, "%s: bad ioctrol", N);
      return false;
    }
    if (!Bit(r.flags, 19)) {
      GLog(E, "%s: no trigger software", N);
      return false;
    }
  } else if (r.ioctrol != 0) {
    GLog(E, "%s: bad ioctrol, %hhu", N, r.ioctrol);
    return false;
  }
  if (Bit(r.flags, 21) && !Bit(r.flags, 19)) {
    GLog(E, "%s: bad trigger single", N);
    return false;
  }
  // 14: mono or colour
  if (Bit(r.flags, 4)) {
    // A mono camera has just one valid bayer value, so it can be corrected. In the opposite case
    // below the right pattern cannot be derived, and the record is refused.
    if (r.bayer != 4) {
      GLog(E, "%s: mono camera force bayer to MONO", N);
      r.bayer = 4;
    }
    if (r.flags2 & 1) {
      GLog(E, "%s: mono camera force no curve", N);
      r.flags2 &= ~1u;
    }
  } else if (r.bayer == 4) {
    GLog(E, "%s: color camera use MONO bayer", N);
    return false;
  }
  // 15: parameter ranges
  for (const auto& p : r.params) {
    bool ok;
    // Parameter 11 is compared unsigned, so a maximum above the signed range still works: min 1,
    // def 10000, max -1 passes because -1 reads as 4294967295.
    if (p.id == 11)
      ok = uint32_t(p.min) <= uint32_t(p.def) && uint32_t(p.def) <= uint32_t(p.max) && uint32_t(p.min) >= 1;
    else
      ok = p.min <= p.def && p.def <= p.max;
    if (p.id == 11 && uint32_t(p.min) < 1) {
      GLog(E, "%s: para range error, %d <= 0", N, int(p.id));
      return false;
    }
    if (!ok) {
      GLog(E, "%s: para range error, %u, [%d, %d], def = %d", N, p.id, p.min, p.max, p.def);
      return false;
    }
  }
  // 16: ROI steps
  if (Bit(r.flags, 3)) {
    const auto* f = r.roifactor;
    // Oring the values leaves the low bit set if one of them is odd: 2, 2, 4, 1 give 7 and are
    // refused.
    if ((f[0] | f[1] | f[2] | f[3]) & 1) {
      GLog(E, "%s: roifactor error, [%hu, %hu, %hu, %hu]", N, f[0], f[1], f[2], f[3]);
      return false;
    }
    if ((r.roimin[0] | r.roimin[1]) & 1) {
      GLog(E, "%s: roimin error, [%hu, %hu]", N, r.roimin[0], r.roimin[1]);
      return false;
    }
  }
  // 17: flash zones
  if (r.flashzones.size() == 1 || r.flashzones.size() == 2) {
    // Either no zones at all or at least three.
    GLog(E, "%s: mandatory flash (sensor, defect pixel, user)", N);
    return false;
  }
  // A misaligned zone is only logged; the record stays valid.
  for (uint32_t z : r.flashzones)
    if (z != 0 && (z < r.eraseblock || z % r.eraseblock != 0)) GLog(E, "%s: flash length error, %u", N, z);
  // 18
  if (!r.Param(11)) {
    GLog(E, "%s: no EXPOTIME", N);
    return false;
  }
  // 19
  if (Bit(r.flags, 56)) {
    // Bit 56 demands bits 4 and 26 and excludes bit 35 and parameter 12. Every other camera must
    // have parameter 12.
    if (!Bit(r.flags, 4)) {
      GLog(E, "%s: brenix no flag MONO", N);
      return false;
    }
    if (Bit(r.flags, 35)) {
      GLog(E, "%s: brenix exist bad flag CGHDR", N);
      return false;
    }
    if (!Bit(r.flags, 26)) {
      GLog(E, "%s: brenix no flag CG", N);
      return false;
    }
    if (r.bayer != 4) {
      GLog(E, "%s: brenix must bayer MONO", N);
      return false;
    }
    if (r.Param(12)) {
      GLog(E, "%s: exist bad EXPOGAIN", N);
      return false;
    }
  } else if (!r.Param(12)) {
    GLog(E, "%s: no EXPOGAIN", N);
    return false;
  }
  // 20: HDR defaults
  if (const GParam *k = r.Param(54), *b = r.Param(55), *t = r.Param(56); k && b && t) {
    // Reached only when all three parameters exist; a record with one or two of them is not
    // checked here.
    if (k->def < 1 || k->def > 25500) {
      GLog(E, "%s: bad hdr k def, %d", N, k->def);
      return false;
    }
    if (b->def > 65535) {
      GLog(E, "%s: bad hdr b def, %d", N, b->def);
      return false;
    }
    if (t->def > 4094) {
      GLog(E, "%s: bad hdr threshold def, %d", N, t->def);
      return false;
    }
  }
  // 21
  for (uint32_t id : {4124u, 32u})
    if (const GParam* p = r.Param(id); p && (p->min != 0 || p->max <= 0)) {
      // Both parameters are optional, but when present their range must start at 0 and reach above
      // it.
      GLog(E, "%s: para bad range, [%d, %d]", N, p->min, p->max);
      return false;
    }
  // 22: speed
  if (Bit(r.flags, 38)) {
    // With bit 38 the speed comes with three timing values, none of which may be zero, and
    // parameter 15 is not required. Without the bit, parameter 15 must exist and offer at least 0
    // and 1.
    if (r.vminmargin == 0 || r.sensorclock == 0 || r.vminmax == 0) {
      GLog(E, "%s: bad vminmargin(%u), sensorclock(%u) or vminmax(%u)", N, r.vminmargin, r.sensorclock, r.vminmax);
      return false;
    }
  } else {
    const GParam* s = r.Param(15);
    if (!s) {
      GLog(E, "%s: no speed", N);
      return false;
    }
    if (s->min != 0 || s->max < 1) {
      GLog(E, "%s: speed range error, [%d, %d]", N, s->min, s->max);
      return false;
    }
  }
  // 23
  if (const GParam* p = r.Param(63); p && (p->min != 0 || p->max < 1)) {
    GLog(E, "%s: overclock range error, [%d, %d]", N, p->min, p->max);
    return false;
  }
  // 24: frame information items. A timestamp item needs a positive clock rate wherever it
  // stands in the list, since every frame's timestamp is divided by it.
  r.frameinfo.erase(std::remove_if(r.frameinfo.begin(), r.frameinfo.end(),
                                   [](const GFrameInfoItem& f) { return f.offset <= 0; }),
                    r.frameinfo.end());
  // Runs after the removal above, so an item 1 with offset 0 no longer demands a clock rate.
  if (r.tsclock <= 0 &&
      std::any_of(r.frameinfo.begin(), r.frameinfo.end(), [](const GFrameInfoItem& f) { return f.id == 1; })) {
    GLog(E, "%s: bad tsclock", N);
    return false;
  }
  // 25: unique ids, no overlapping value ranges
  for (size_t i = 0; i < r.frameinfo.size(); ++i)
    for (size_t j = i + 1; j < r.frameinfo.size(); ++j) {
      const auto &a = r.frameinfo[i], &b = r.frameinfo[j];
      int64_t a0 = a.offset, a1 = a0 + FrameInfoItemSize(a.id), b0 = b.offset, b1 = b0 + FrameInfoItemSize(b.id);
      if (a.id == b.id || (a0 < b1 && b0 < a1)) {
        GLog(E, "%s: bad frameinfo", N);
        return false;
      }
    }
  // 26
  if (r.extrabytes > 8192) {
    GLog(E, "%s: extrabytes too big, %d > %d", N, int(r.extrabytes), 8192);
    return false;
  }
  // 27
  if (r.Param(24)) {
    // Looks at the filtered list, so an item whose offset was zero or negative counts as absent.
    auto has = [&](uint16_t id) {
      return std::any_of(r.frameinfo.begin(), r.frameinfo.end(), [id](const GFrameInfoItem& f) { return f.id == id; });
    };
    if (!has(8)) {
      GLog(E, "%s: support aepercent, frameinfo np meany", N);
      return false;
    }
    if (!has(9)) {
      GLog(E, "%s: support aepercent, frameinfo no peaky", N);
      return false;
    }
  }
  // 28
  if (!FormatOffered(r, r.deffmt)) {
    // An unoffered default format is replaced, not treated as a reason to refuse the camera.
    r.deffmt = 0;
    GLog(E, "%s: bad default pixel format, force to %hhu", "fix_deffmt", uint8_t(0));
  }
  return true;
}

// Returns how many items were stored. Flags are ored in and skipped items leave their fields
// alone, so values already in fi survive unless the caller clears it first.
int ReadFrameInfo(const GDeviceInfo& r, const uint8_t* frame, size_t len, GFrameInfo& fi) {
  int n = 0;
  for (const auto& it : r.frameinfo) {
    // Repeated here because a record accepted in service mode still holds such items.
    if (it.offset <= 0) continue;
    const uint64_t off = uint64_t(it.offset), sz = FrameInfoItemSize(it.id);
    // The value must lie wholly inside the received frame data.
    if (sz == 0 || off > len || off < sz) continue;
    // Offsets count back from the end of the data: with len 1000 and offset 8, a 4-byte item is
    // read at 992. The test off < sz above stops a value from running past the end.
    const uint8_t* p = frame + (len - off);
    switch (it.id) {
      case 0: fi.seq = Rd32(p); fi.flag |= 0x1; break;
      case 1:
        // continue leaves the switch and goes to the next item, so this one is not counted,
        // whereas break reaches ++n. The test also prevents a division by zero for records that
        // fix_camera passed early.
        if (r.tsclock <= 0) continue;
        fi.timestamp = uint64_t(Rd64(p) / uint64_t(r.tsclock));
        fi.flag |= 0x2;
        break;
      case 2: fi.v2 = Rd32(p); fi.flag |= 0x4; break;
      case 3: fi.v3 = Rd16(p); fi.flag |= 0x8; break;
      case 4: fi.v4 = Rd16(p); fi.flag |= 0x10; break;
      case 5: fi.v5 = Rd32(p); fi.flag |= 0x20; break;
      case 6: fi.lum = Rd32(p); fi.flag |= 0x80; break;
      case 7: fi.fv = Rd64(p); fi.flag |= 0x80; break;
      case 8: fi.mean = Rd32(p); break;
      case 9: fi.peak = Rd32(p); break;
      case 10: fi.v10 = Rd32(p); fi.flag |= 0x100; break;
      case 11: fi.v11 = Rd64(p); fi.flag |= 0x100; break;
      case 12: fi.v12 = Rd32(p); fi.flag |= 0x100; break;
      case 13:
        // A position that fails its checks is neither flagged nor counted.
        if (!ReadPositionBlock(p, fi.pos)) continue;
        fi.flag |= 0x40;
        break;
      default: continue;
    }
    ++n;
  }
  return n;
}

}  // namespace gige
