/*
 * Turns a layer set into one binary block and back, and carries selected objects with their groups
 * over the clipboard. A block is a header of magic, MD5 digest and size, then the set's fields and
 * each layer with its object and group records. Writing computes the exact size first, fills a
 * buffer of that size and seals the header last. Reading checks the header and digest before it
 * empties the set, then loads under the set's loading flag. Groups name members by record
 * position, so object records come before the groups, and positions survive dropped records.
 */
#include "app/measure/layers/MeasureBlock.h"

#include "app/core/Md5Digest.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/MeasureModule.h"
#include "platform/win/Utf.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// The position decides the version: entry v - 1 marks a block of version v. Reordering entries
// would make existing blocks read as another version, so a new format needs its magic at the end.
const char* const kBlockMagics[kBlockVersion] = {
    "153DE0F7-CEA5-433D-81A9-C4150C0E5894", "E1301C71-6C94-4AD1-892C-3DEE1C66ED8B",
    "37720563-419D-4E7B-97C6-CF01BAA1B6F3", "AC33D061-9D6E-4305-B658-F0A2303F73B1",
    "2CF99794-D188-4B65-BC13-C2C039D71DB9", "46FF65A1-1855-4D94-BE4E-B321A615F6AD",
    "7436BE17-FEA9-4F0F-9D8A-A7351E583DE3", "C7801838-1EDE-400F-B3DC-A9CC2E534AD0",
    "A6619FF9-C997-43BA-879A-E4E127E70017", "395F3CD3-B7C9-4868-B48F-CE264A2776B9",
    "9ECBD283-FFE2-42FC-BCA2-FBDE5ABAC589", "33538C41-A745-40E7-9C71-4409091BEDDA",
    "E5D62D9A-F3C0-4D6C-BAC9-56BF6FE654D7", "FB124D1E-7AF9-42D5-B2E3-5402B103571B",
    "DE98C56C-A6E6-499D-8418-8334BDBF5083", "40E58962-2FAE-4EC6-A15F-539865AAE1A9",
    "5DF53382-083A-4AB3-853B-4AAACFC12BD9", "B4E785BC-8FBB-4ABD-BE0B-888F10FF8290",
    "CF51A1BD-CF1F-4D94-A3B6-EA750FF88D5C", "55CA6CD6-DCD2-4FEE-804C-49E23C87C63C",
    "A4F2F7E0-A3FD-4E42-B804-3F43489FDF2E", "AAA00974-89EB-4B09-B691-A888F4FADB94",
};

// The clipboard data's leading text, NUL included.
constexpr char kClipboardTag[] = "{CBC50363-6CCA-4883-94E1-6055C1454EA1}";
constexpr size_t kClipboardTagSize = sizeof kClipboardTag;  // 39
// Pasting reads object and group records by the rules of this version. It has to be at least 21
// because WriteGroup always ends with the label colour, which ReadGroup takes only from 21 on.
constexpr int kClipboardVersion = 21;

// Expects a hexadecimal digit in either case. Other characters are not rejected and give a
// meaningless number.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// A GUID text in its binary form: Data1, Data2, Data3 little-endian, Data4 as written.
void GuidBytes(const char* text, uint8_t out[16]) {
  uint8_t raw[16];
  int n = 0;
  for (const char* p = text; *p && n < 32; ++p) {
    // Dashes do not advance n, so the digits on both sides still pair up into whole bytes.
    if (*p == '-') continue;
    // The high digit assigns and the low one is or-ed in, so each byte of the uninitialised buffer
    // is set before it is read.
    if (n % 2 == 0) raw[n / 2] = uint8_t(HexDigit(*p) << 4);
    else raw[n / 2] |= uint8_t(HexDigit(*p));
    ++n;
  }
  // Reverses the first 4 bytes and the next two pairs and leaves the last 8 alone: text starting
  // 01234567-89AB gives 67 45 23 01 AB 89.
  const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = raw[order[i]];
}

// Hashes the size field at offset 32 and everything after the header, but neither the magic nor
// the digest's own place. The size field must therefore be stored before this runs. `size` must be
// at least the header size, or the subtraction below wraps around.
void Digest(const uint8_t* block, uint64_t size, uint8_t out[16]) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, block + 32, 4);
  const uint8_t* p = block + kBlockHeaderSize;
  uint64_t left = size - kBlockHeaderSize;
  while (left > 0) {
    // The length is passed in pieces of at most 1 GiB: a body of 2.5 GiB takes three updates.
    const uint32_t n = uint32_t(std::min<uint64_t>(left, 1u << 30));
    MD5Update(&ctx, p, n);
    p += n, left -= n;
  }
  MD5Final(out, &ctx);
}

// Must match WriteGroup byte for byte, including its cuts at 255, since buffers are allocated from
// it. The fixed 20 are member count 4, three length bytes, flag 1, offset 8 and colour 4. A group
// of two members without type or name, with the one label key "name", takes 20 + 8 + 1 + 4 = 33.
uint32_t GroupSize(const CMobjGroup& g) {
  uint32_t n = 20 + 4 * uint32_t(g.members.size());
  if (g.combinationKey) n += uint32_t(std::min<size_t>(g.combinationKey->size(), 255));
  n += 2 * uint32_t(std::min<size_t>(g.name.size(), 255));
  for (size_t i = 0; i < std::min<size_t>(g.labelKeys.size(), 255); ++i)
    n += 1 + uint32_t(std::min<size_t>(g.labelKeys[i].size(), 255));
  return n;
}

// Members by their position in `objects` (-1 when absent).
bool WriteGroup(RecordWriter& out, const CMobjGroup& g, const std::vector<const Mobj*>& objects) {
  out.U32(uint32_t(g.members.size()));
  for (const Mobj* m : g.members) {
    auto it = std::find(objects.begin(), objects.end(), m);
    // A member outside `objects` is still written, as -1, so the count stays right. ReadGroup then
    // refuses the whole group.
    out.I32(it == objects.end() ? -1 : int32_t(it - objects.begin()));
  }
  // Lengths are stored in one byte, hence the cut at 255. A group without a type writes length 0
  // and no key bytes.
  const size_t keyLength = g.combinationKey ? std::min<size_t>(g.combinationKey->size(), 255) : 0;
  out.U8(uint8_t(keyLength));
  if (keyLength) out.Bytes(g.combinationKey->data(), keyLength);
  const size_t nameLength = std::min<size_t>(g.name.size(), 255);
  out.U8(uint8_t(nameLength));
  for (size_t i = 0; i < nameLength; ++i) out.U8(uint8_t(g.name[i])), out.U8(uint8_t(g.name[i] >> 8));
  out.U8(g.showMemberLabels ? 1 : 0);
  out.I32(g.labelOffset.x()), out.I32(g.labelOffset.y());
  const size_t keys = std::min<size_t>(g.labelKeys.size(), 255);
  out.U8(uint8_t(keys));
  for (size_t i = 0; i < keys; ++i) {
    const size_t n = std::min<size_t>(g.labelKeys[i].size(), 255);
    out.U8(uint8_t(n));
    out.Bytes(g.labelKeys[i].data(), n);
  }
  out.U32(g.labelColor);
  return out.ok();
}

// Reads one group record whole; false (the reader at the record's end) when a member does not
// resolve, repeats, or already belongs to another group of `taken`. A reader that runs out of
// data fails.
bool ReadGroup(RecordReader& in, int version, const std::vector<Mobj*>& objects, const std::set<const Mobj*>& taken,
               CMobjGroup& g) {
  uint32_t count = 0;
  if (!in.U32(count)) return false;
  // Checked before the loop so that a damaged count cannot drive it for billions of rounds. The
  // product is taken in 64 bits because count * 4 can overflow 32.
  if (uint64_t(count) * 4 > in.remaining()) {
    in.Fail();
    return false;
  }
  bool resolved = true;
  std::set<const Mobj*> seen;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t pos = -1;
    in.I32(pos);
    Mobj* m = pos >= 0 && size_t(pos) < objects.size() ? objects[size_t(pos)] : nullptr;
    // Only marks the group as refused and keeps reading: returning here would leave the reader in
    // the middle of the record, and the next group would start at the wrong byte.
    if (!m || !seen.insert(m).second || taken.count(m)) {
      resolved = false;
      continue;
    }
    g.members.push_back(m);
  }
  uint8_t keyLength = 0;
  in.U8(keyLength);
  std::string key(keyLength, '\0');
  in.Bytes(key.data(), keyLength);
  // An unknown key does not refuse the group; it just stays without a type. The pointer refers to
  // the definition's own string, so it holds only while that definition exists.
  if (!key.empty()) {
    // The group's type, when one of the loaded user-defined types has that key.
    if (MeasureTypeDefinition* t = FindMeasureType(key)) g.combinationKey = &t->guid;
  }
  // The record grew with the format: a version 9 record ends after the key, the name came with 10,
  // label settings with 20 and the colour with 21. Reading a field too early or too late shifts
  // everything behind it.
  if (version >= 10) {
    uint8_t n = 0;
    in.U8(n);
    g.name.assign(n, u'\0');
    for (uint8_t i = 0; i < n; ++i) {
      uint8_t b[2] = {};
      in.Bytes(b, 2);
      g.name[i] = char16_t(b[0] | b[1] << 8);
    }
  }
  if (version >= 20) {
    uint8_t flag = 1, keys = 0;
    in.U8(flag);
    g.showMemberLabels = flag ? 1 : 0;
    int32_t dx = 0, dy = 0;
    in.I32(dx), in.I32(dy);
    g.labelOffset = QPoint(dx, dy);
    in.U8(keys);
    for (uint8_t i = 0; i < keys && in.ok(); ++i) {
      uint8_t n = 0;
      in.U8(n);
      std::string k(n, '\0');
      in.Bytes(k.data(), n);
      // Keys the group can show: "name" and the script columns of its type.
      bool keep = k == "name";
      // Depends on the type found above: in a group without a type, "name" is the only label key
      // that is kept.
      if (!keep && !k.empty() && g.combinationKey && scriptObjectList)
        for (const auto& s : *scriptObjectList)
          if (s.measureType == *g.combinationKey && s.guid == k) keep = true;
      if (keep) g.labelKeys.push_back(std::move(k));
    }
  }
  // Older records leave the colour that the group was constructed with.
  if (version >= 21) in.U32(g.labelColor);
  return in.ok() && resolved;
}

// The objects of the layer's groups, for the repeat check across groups.
std::set<const Mobj*> GroupedObjects(const CLayer& layer) {
  // Collected afresh for each group that is read, so it includes the groups accepted just before
  // in the same layer.
  std::set<const Mobj*> taken;
  for (const auto& g : layer.Groups()) taken.insert(g.members.begin(), g.members.end());
  return taken;
}

// Reads one layer; false when the data is damaged. A whole record or group the program cannot
// take is dropped and `dropped` set; the rest of the layer still loads.
bool ReadLayer(RecordReader& in, int version, CLayer& layer, bool& dropped) {
  uint32_t count = 0, visible = 1;
  in.U32(count), in.U32(visible);
  layer.visible = visible != 0;
  // Versions 1 and 2 hold the name as 64 bytes of UTF-8, later ones as 64 UTF-16 units. Version 1
  // has 212 more bytes after it that are skipped to reach the object records.
  if (version <= 2) {
    char narrow[65] = {};
    in.Bytes(narrow, 64);
    // The length is bounded because a name that fills all 64 bytes has no terminator.
    std::u16string name = win::Utf8ToUtf16(std::string(narrow, strnlen(narrow, 64)));
    layer.SetName(name);
    if (version == 1) in.Skip(212);
  } else {
    char16_t field[64] = {};
    in.FixedText(field, 64);
    layer.SetName(std::u16string(field, win::U16Len(field)));
  }
  if (!in.ok()) return false;
  // Each record is at least 8 bytes: a count beyond that cannot be right.
  if (uint64_t(count) * 8 > in.remaining()) return false;
  // The objects by record position, which groups name their members by; a dropped record
  // leaves its position empty, so a group naming it does not resolve.
  std::vector<Mobj*> objects;
  // Relies on the check above: an unchecked count could ask for gigabytes here.
  objects.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<Mobj> o = CreateMobjFromRecord(in, version, &layer);
    if (!o) {
      // A record running past the data leaves no way to the next one.
      if (!in.ok()) return false;
      dropped = true;
      // Keeps later positions right. With records 0, 1, 2 and 1 dropped, the layer holds two
      // objects, yet a group naming position 2 still finds the last one.
      objects.push_back(nullptr);
      continue;
    }
    Mobj* m = layer.AppendObject(std::move(o));
    m->complete = true;
    // Starts with empty caches, so no value computed earlier is taken for one measured on the
    // present image.
    m->intensityCache = IntensityStats{};
    m->scriptValueCache.clear();
    m->NotifyPropertyChanged(kChangeObjectFinished);
    objects.push_back(m);
  }
  if (version < 9) return true;
  uint32_t groups = 0;
  if (!in.U32(groups)) return false;
  for (uint32_t i = 0; i < groups; ++i) {
    CMobjGroup g;
    // A stored group is complete. Without this it would look like the open group, which is
    // recognised by its missing label.
    g.showLabel = 1;
    const bool ok = ReadGroup(in, version, objects, GroupedObjects(layer), g);
    if (!in.ok()) return false;
    if (!ok) {
      // The rest of the record was read: later groups and layers still load.
      dropped = true;
      continue;
    }
    // A group with no members reads without error but is not kept, and does not count as dropped.
    if (!g.members.empty()) layer.Groups().push_back(std::move(g));
  }
  return true;
}

}  // namespace

// Returns 1 to kBlockVersion, or 0 for a magic that matches no version.
int BlockVersionOfMagic(const uint8_t magic[16]) {
  for (int v = 1; v <= kBlockVersion; ++v) {
    uint8_t m[16];
    GuidBytes(kBlockMagics[v - 1], m);
    if (std::memcmp(m, magic, 16) == 0) return v;
  }
  return 0;
}

void BlockMagic(int version, uint8_t out[16]) {
  // A version out of range is clamped to the nearest known one, so the table index stays valid.
  GuidBytes(kBlockMagics[std::clamp(version, 1, kBlockVersion) - 1], out);
}

// Runs after the body is complete. The digest comes last because it covers the size field;
// changing the size or any body byte afterwards makes ReadBlock refuse the block. The size is
// stored in 32 bits, so the caller must keep it within that.
void SealBlock(uint8_t* block, uint64_t size, int version) {
  BlockMagic(version, block);
  const uint32_t s = uint32_t(size);
  block[32] = uint8_t(s), block[33] = uint8_t(s >> 8), block[34] = uint8_t(s >> 16), block[35] = uint8_t(s >> 24);
  Digest(block, size, block + 16);
}

uint64_t BlockSize(const CLayerSet& set, bool withLayers) {
  const size_t nameLength = std::min<size_t>(set.name.size(), 31);
  // 57 is the header's 36 plus layer count, current index and reserved value at 4 each, resolution
  // 8 and name length 1. The name adds 2 bytes per unit and its terminator: "10x" gives 57 + 8 =
  // 65.
  uint64_t n = 57 + 2 * (nameLength + 1);
  if (!withLayers) return n;
  for (int i = 0; i < set.LayerCount(); ++i) {
    const CLayer* l = set.GetLayer(i);
    // Per layer: object count 4, visibility 4 and the 64-unit name 128, then 4 for the group
    // count.
    n += 136 + 4;
    for (const auto& o : l->Objects()) n += o->GetSerializedSize();
    for (const auto& g : l->Groups()) n += GroupSize(g);
  }
  return n;
}

bool WriteBlock(const CLayerSet& set, uint8_t* buffer, uint64_t size, bool withLayers) {
  if (size != BlockSize(set, withLayers) || size > UINT32_MAX) return false;
  RecordWriter out(buffer, size);
  // Only reserves the header; SealBlock fills it once the body stands.
  out.Zeros(kBlockHeaderSize);
  out.U32(withLayers ? uint32_t(set.LayerCount()) : 0);
  out.I32(withLayers ? set.CurrentIndex() : -1);
  out.I32(set.reserved);
  out.F64(set.resolution);
  const std::u16string name = set.name.substr(0, 31);
  // The stored length counts the terminator, so "10x" is written as 4 and an empty name as 1.
  // ReadBlock depends on this.
  out.U8(uint8_t(name.size() + 1));
  for (char16_t c : name) out.U8(uint8_t(c)), out.U8(uint8_t(c >> 8));
  out.U8(0), out.U8(0);
  if (withLayers) {
    for (int i = 0; i < set.LayerCount(); ++i) {
      const CLayer* l = set.GetLayer(i);
      out.U32(uint32_t(l->Objects().size()));
      out.U32(l->visible ? 1 : 0);
      out.FixedText(l->Name(), 64);
      std::vector<const Mobj*> objects;
      for (const auto& o : l->Objects()) {
        RecordWriter record(nullptr, 0);
        // Each object writes into a window of exactly the size it announced and must fill it. A
        // mismatch fails the whole block instead of shifting the records behind it.
        if (!out.Sub(o->GetSerializedSize(), record) || !o->Serialize(record, 0, 0) || record.remaining() != 0)
          return false;
        objects.push_back(o.get());
      }
      out.U32(uint32_t(l->Groups().size()));
      for (const auto& g : l->Groups())
        if (!WriteGroup(out, g, objects)) return false;
    }
  }
  if (!out.ok() || out.remaining() != 0) return false;
  SealBlock(buffer, size, kBlockVersion);
  return true;
}

// An empty vector means that writing failed; even a block without layers is never empty.
std::vector<uint8_t> WriteBlock(const CLayerSet& set, bool withLayers) {
  std::vector<uint8_t> bytes(BlockSize(set, withLayers));
  if (!WriteBlock(set, bytes.data(), bytes.size(), withLayers)) return {};
  return bytes;
}

bool ReadBlock(CLayerSet& set, const uint8_t* data, size_t size, bool tellDropped) {
  if (!data || size < kBlockHeaderSize) {
    ShowDataError();
    return false;
  }
  const int version = BlockVersionOfMagic(data);
  if (version == 0) {
    ShowFileError();
    return false;
  }
  const uint32_t stored = uint32_t(data[32]) | uint32_t(data[33]) << 8 | uint32_t(data[34]) << 16 | uint32_t(data[35]) << 24;
  uint8_t digest[16];
  // The order matters: the bounds come first, so the digest runs only over bytes that exist. The
  // stored size may be smaller than `size`; bytes behind the block are ignored. Up to this point a
  // refusal leaves the set as it was.
  if (stored < kBlockHeaderSize || stored > size || (Digest(data, stored, digest), std::memcmp(digest, data + 16, 16) != 0)) {
    ShowDataError();
    return false;
  }
  // Set before Clear, whose change 0 would otherwise reach the listeners in the middle of the
  // load.
  set.loading = true;
  set.Clear();
  RecordReader in(data + 36, stored - 36);
  uint32_t layers = 0;
  int32_t current = -1, reserved = 0;
  in.U32(layers), in.I32(current), in.I32(reserved);
  bool ok = in.ok() && current >= -1;
  set.reserved = reserved;
  if (ok && version >= 5) ok = in.F64(set.resolution);
  if (ok && version >= 22) {
    uint8_t n = 0;
    in.U8(n);
    // An empty name is stored as length 1 with its two-byte terminator; length 0 is likewise
    // followed by two bytes to skip.
    if (n < 2) {
      in.Skip(2);
    } else {
      std::u16string name;
      for (int i = 0; i < n && in.ok(); ++i) {
        uint8_t b[2] = {};
        in.Bytes(b, 2);
        name.push_back(char16_t(b[0] | b[1] << 8));
      }
      // Drops the stored terminator: "10x" arrives as 4 units and is cut to 3.
      name.resize(win::U16LenBounded(name.c_str(), name.size()));
      set.name = name.substr(0, 31);
    }
    ok = in.ok();
  }
  bool dropped = false;
  // A layer header alone is 72 bytes or more.
  if (ok && uint64_t(layers) * 72 > in.remaining()) ok = false;
  for (uint32_t i = 0; ok && i < layers; ++i) {
    // Filled apart from the set and appended only when read whole, so a damaged layer is destroyed
    // here together with its objects.
    auto layer = std::make_unique<CLayer>(&set);
    ok = ReadLayer(in, version, *layer, dropped);
    if (ok) set.AppendLayer(std::move(layer));
  }
  if (!ok) {
    // After damage the set ends up empty rather than half loaded, but keeps the resolution it had
    // reached. Loading is switched off only after Clear, so this Clear is silent too.
    const double resolution = set.resolution;
    set.Clear();
    set.resolution = resolution;
    set.loading = false;
    if (dropped) ShowFileError();
    ShowDataError();
    return false;
  }
  // The current layer as stored, or none when the index is out of range.
  set.SetCurrentIndexSilently(current >= 0 && current < set.LayerCount() ? current : -1);
  // Must come before the notification, which the hub would swallow while the flag is set.
  set.loading = false;
  set.Invalidate();
  NotifyMeasureChanged(kChangeBlockLoaded, &set, &set);
  // Once for the block, however many records or groups it could not take.
  if (dropped && tellDropped) ShowFileError();
  return true;
}

// Reads one block from the current file position and leaves the file just behind it on success.
// Read and seek errors return false without a message; damaged or short data shows one.
bool ReadBlockFromFile(CLayerSet& set, FILE* file) {
  if (!file) return false;
  uint8_t header[kBlockHeaderSize];
  const size_t got = std::fread(header, 1, sizeof header, file);
  if (got != sizeof header) {
    if (std::ferror(file)) return false;
    ShowDataError();
    return false;
  }
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file);
  if (end < 0 || std::fseek(file, here, SEEK_SET) != 0) return false;
  const uint64_t left = uint64_t(end - here);
  const uint32_t size = uint32_t(header[32]) | uint32_t(header[33]) << 8 | uint32_t(header[34]) << 16 | uint32_t(header[35]) << 24;
  // Bounds the allocation by what the file can hold. With the header at offset 100 of a 1000-byte
  // file, `here` is 136 and `left` 864, so a size up to 900 passes.
  if (size < kBlockHeaderSize || uint64_t(size) > left + kBlockHeaderSize) {
    ShowDataError();
    return false;
  }
  std::vector<uint8_t> block;
  try {
    block.resize(size);
  } catch (const std::bad_alloc&) {
    ShowDataError();
    return false;
  }
  std::memcpy(block.data(), header, kBlockHeaderSize);
  const size_t body = size - kBlockHeaderSize;
  if (std::fread(block.data() + kBlockHeaderSize, 1, body, file) != body) {
    if (!std::ferror(file)) ShowDataError();
    return false;
  }
  return ReadBlock(set, block.data(), block.size());
}

// ---- clipboard ----

QByteArray ClipboardPayload(const CLayer& layer, const std::vector<Mobj*>& objects) {
  if (objects.empty()) return {};
  std::vector<const Mobj*> copied(objects.begin(), objects.end());
  std::vector<const CMobjGroup*> groups;
  // A group goes along when its first member is copied. If another member is not, WriteGroup
  // stores -1 for it and pasting drops the group but keeps the objects.
  for (const auto& g : layer.Groups())
    if (!g.members.empty() && std::find(copied.begin(), copied.end(), g.members.front()) != copied.end())
      groups.push_back(&g);
  uint64_t size = kClipboardTagSize + 4 + 4;
  for (const Mobj* o : copied) size += o->GetSerializedSize();
  for (const CMobjGroup* g : groups) size += GroupSize(*g);
  QByteArray bytes(qsizetype(size), '\0');
  RecordWriter out(reinterpret_cast<uint8_t*>(bytes.data()), size_t(size));
  out.Bytes(kClipboardTag, kClipboardTagSize);
  out.U32(uint32_t(copied.size()));
  for (const Mobj* o : copied) {
    const std::vector<uint8_t> record = SerializeMobj(*o);
    if (record.empty()) return {};
    out.Bytes(record.data(), record.size());
  }
  out.U32(uint32_t(groups.size()));
  for (const CMobjGroup* g : groups) WriteGroup(out, *g, copied);
  if (!out.ok() || out.remaining() != 0) return {};
  return bytes;
}

// Returns the number of objects pasted, 0 for none. Everything is parsed into local lists first,
// so damaged data leaves the layer and the selection untouched.
int PastePayload(CLayer& layer, const QByteArray& payload) {
  const auto* data = reinterpret_cast<const uint8_t*>(payload.constData());
  if (size_t(payload.size()) < kClipboardTagSize + 4 || std::memcmp(data, kClipboardTag, kClipboardTagSize) != 0)
    return 0;
  RecordReader in(data + kClipboardTagSize, size_t(payload.size()) - kClipboardTagSize);
  uint32_t count = 0;
  in.U32(count);
  std::vector<std::unique_ptr<Mobj>> pasted;
  // The objects by record position, which the groups name their members by: a skipped record
  // keeps its position empty.
  std::vector<Mobj*> objects;
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    // A whole record the program cannot take is skipped; one past the data ends the paste.
    std::unique_ptr<Mobj> o = CreateMobjFromRecord(in, kClipboardVersion, &layer);
    // Noted before the move below empties `o`. The raw pointers stay valid because moving the
    // owner does not move the object.
    objects.push_back(o.get());
    if (o) pasted.push_back(std::move(o));
  }
  if (!in.ok()) return 0;
  std::vector<CMobjGroup> groups;
  // Data that ends early is damaged: nothing of it is pasted.
  uint32_t groupCount = 0;
  if (!in.U32(groupCount)) return 0;
  // Stands in for GroupedObjects: the groups read so far are not in the layer yet.
  std::set<const Mobj*> taken;
  for (uint32_t i = 0; i < groupCount; ++i) {
    CMobjGroup g;
    g.showLabel = 1;
    const bool ok = ReadGroup(in, kClipboardVersion, objects, taken, g);
    if (!in.ok()) return 0;
    if (ok && !g.members.empty()) {
      taken.insert(g.members.begin(), g.members.end());
      groups.push_back(std::move(g));
    }
  }
  if (pasted.empty()) return 0;
  const int n = int(pasted.size());
  CLayerSet* set = layer.Set();
  auto& vs = set->ViewState();
  // The pasted objects replace the selection. Change 14 is sent for the emptying only if something
  // was selected, and again once the new selection stands.
  if (!vs.selection.empty()) {
    vs.ClearSelection();
    NotifyMeasureChanged(kChangeSelection, set, set->View());
  }
  for (auto& o : pasted) vs.selection.push_back(layer.AppendObject(std::move(o)));
  for (auto& g : groups) layer.Groups().push_back(std::move(g));
  set->Invalidate();
  // Sent once for the whole paste, after the objects and groups are both in the layer, so
  // listeners do not see ungrouped members.
  NotifyMeasureChanged(kChangeObjectAdded, set, nullptr);
  NotifyMeasureChanged(kChangeSelection, set, set->View());
  set->CallChangeCallback();
  return n;
}

void CopyObjectsToClipboard(const CLayer& layer, const std::vector<Mobj*>& objects) {
  const QByteArray payload = ClipboardPayload(layer, objects);
  // Nothing to copy leaves the clipboard's present content alone.
  if (payload.isEmpty()) return;
  auto* mime = new QMimeData;
  mime->setData(kMeasureClipboardFormat, payload);
  // The clipboard takes ownership of the data object, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(mime);
}

int PasteFromClipboard(CLayer& layer) {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (!mime || !mime->hasFormat(kMeasureClipboardFormat)) return 0;
  return PastePayload(layer, mime->data(kMeasureClipboardFormat));
}

// Looks only at the format and not at the data, so a later paste can still return 0.
bool ClipboardHasMeasureObjects() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  return mime && mime->hasFormat(kMeasureClipboardFormat);
}
