/*
 * Keeps device records in a fixed array of slots and finds them by USB id, device path or class
 * name. The built-in rows are registered once, on the first call of Instance, and run-time records
 * are added later under a mutex. Lookups take no lock: a writer finishes a record and then sets
 * its filled flag with release order, which readers load with acquire order. Slots are taken from
 * the front and are not emptied again, so the filled ones form an unbroken run and record pointers
 * stay valid while the table lives.
 */
#include "sdk/usb/ModelTable.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/usb/UsbPath.h"
#include "sdk/usb/UsbId.h"

namespace {

// Copies raw bytes, so T must be trivially copyable. The returned pointer survives growth of the
// vector, which moves the owning pointers and not the blocks. The vector has no lock of its own;
// AddRuntimeRecord calls this with runtimeLock_ held.
template <typename T>
T* CopyOwned(std::vector<std::unique_ptr<uint8_t[]>>& owned, const T* src, size_t count) {
  auto block = std::make_unique<uint8_t[]>(sizeof(T) * count);
  std::memcpy(block.get(), src, sizeof(T) * count);
  T* p = reinterpret_cast<T*>(block.get());
  owned.push_back(std::move(block));
  return p;
}

// The one table of the library, in zero-initialised static memory.
constinit ModelTable gTable;
std::once_flag gLoaded;

}  // namespace

// The outputs are written only on success, and either may be null when the caller does not need
// it.
bool ParseUsbPath(const char16_t* path, uint16_t* vendor, uint16_t* product) {
  if (!path) return false;
  usb::UsbPathParts parts;
  if (!usb::ParseUsbInterfacePath(std::u16string_view(path), parts)) return false;
  if (parts.vendor == 0 || parts.product == 0) return false;
  if (vendor) *vendor = parts.vendor;
  if (product) *product = parts.product;
  return true;
}

ModelTable& ModelTable::Instance() {
  // Threads that arrive during the first call wait here until the rows are registered, so none of
  // them sees a half-loaded table.
  std::call_once(gLoaded, [] {
    for (const ModelRow& row : ModelListRows()) gTable.Register(row);
  });
  return gTable;
}

std::span<const ModelRow> ModelTable::StaticRows() { return ModelListRows(); }

// Returns kSlots, one past the last index, when the table is full; callers must test for it before
// indexing.
size_t ModelTable::FirstFree() const {
  for (size_t i = 0; i < kSlots; ++i)
    if (!Filled(i)) return i;
  return kSlots;
}

// The record keeps the row's name, class name and resolution table by pointer, so they must
// outlive the table. The size test matters because the record keeps the table's address and the
// count in preview, but not the span's length.
bool ModelTable::Register(const ModelRow& row) {
  if (!row.name || !row.cls || row.preview > kMaxResolutions || row.preview > row.restable.size() ||
      row.restable.empty())
    return false;
  const size_t i = FirstFree();
  if (i == kSlots) return false;

  ModelSlot& s = slots_[i];
  s = ModelSlot{};
  s.factory = row.factory;
  DeviceModel& m = s.model;
  m.name = row.name;
  m.cls = row.cls;
  m.flag = row.flag;
  std::copy(std::begin(row.pid), std::end(row.pid), m.pid);
  m.variant = row.variant;
  m.maxspeed = row.maxspeed;
  m.defspeed = row.defspeed;
  m.preview = row.preview;
  m.still = row.still;
  m.restable = row.restable.data();
  m.xpixsz = m.ypixsz = row.pixsz;
  m.defres = row.defres;
  m.bayer = row.bayer;
  m.curve = row.curve;
  m.defskip = row.defskip;
  m.defcg = row.defcg;
  m.lutcontrast = row.lutcontrast;
  m.maxgain = row.maxgain;
  m.minexpotime = row.minexpotime;
  m.maxexpotime = row.maxexpotime;
  m.defexpotime = row.defexpotime;
  std::copy(std::begin(row.colormatrix), std::end(row.colormatrix), m.colormatrix);
  std::copy(std::begin(row.wbgain), std::end(row.wbgain), m.wbgain);

  // Values every row shares.
  m.autoexpostep = 3;
  m.defblacklevelauto = 1;
  m.fanoffatclose = 1;
  m.field = 1;
  m.defHdrK = 1;
  m.maxdenoise = 100;
  m.maxusm = 500;
  m.deftectarget = 100;
  m.mintectarget = -500;
  m.maxtectarget = 400;
  m.mingain = 100;
  m.defgain = 100;
  m.triggertimeout[0] = 102;
  m.triggertimeout[1] = 4000;
  m.triggertimeout[2] = 8000;

  // Completion has to run before the block-size choice below, which reads maxwidth, a field this
  // method does not set itself.
  DeviceModel::Complete(s, false);
  // USB rows get their bulk block size; accessories keep 0, as completion leaves their sizes.
  if (!IsAccessory(m.flag) && !(m.flag & FLAGS_STREAM_ENGINE) && m.usbblocksize == 0)
    m.usbblocksize = (m.flag & FLAG_USB30) && m.maxwidth >= 1024 ? kUsbBlockLarge : kUsbBlockSmall;

  // Run-time records get no entry here, which is how MutableRegisteredSlot tells the two sorts
  // apart.
  pointers_[i] = &s.model;
  registered_ = std::max(registered_, i + 1);
  // Must stay the last write to the slot: a reader that sees the flag set may use the record at
  // once.
  filled_[i].store(1, std::memory_order_release);
  return true;
}

const ModelSlot* ModelTable::Slot(size_t i) const { return i < kSlots && Filled(i) ? &slots_[i] : nullptr; }

// Works on integer addresses because subtracting pointers into unrelated objects is undefined. An
// address counts only if it lies a whole number of slots from the first record, so a copy of a
// record held elsewhere finds nothing.
const ModelSlot* ModelTable::SlotOf(const DeviceModel* model) const {
  const auto addr = reinterpret_cast<uintptr_t>(model);
  const auto first = reinterpret_cast<uintptr_t>(&slots_[0].model);
  if (!model || addr < first) return nullptr;
  const uintptr_t offset = addr - first;
  if (offset % sizeof(ModelSlot) != 0 || offset / sizeof(ModelSlot) >= kSlots) return nullptr;
  return Slot(offset / sizeof(ModelSlot));
}

ModelSlot* ModelTable::MutableRegisteredSlot(size_t i) {
  return i < kSlots && pointers_[i] ? &slots_[i] : nullptr;
}

const DeviceModel* ModelTable::FindByProductId(uint16_t product) const {
  // Unused entries of pid hold 0, so without this test a product id of 0 would match the first
  // record with a spare entry.
  if (product == 0) return nullptr;
  for (size_t i = 0; i < kSlots; ++i) {
    if (!Filled(i)) continue;
    const DeviceModel& m = slots_[i].model;
    for (uint16_t pid : m.pid)
      if (pid == product) return &m;
  }
  return nullptr;
}

const DeviceModel* ModelTable::FindByUsbId(uint16_t vendor, uint16_t product) const {
  if (vendor == 0 || product == 0 || !UsbVendorAccepted(vendor, product)) return nullptr;
  return FindByProductId(product);
}

const DeviceModel* ModelTable::FindByPath(const char16_t* path) const {
  if (!path) return nullptr;
  uint16_t vendor = 0, product = 0;
  // A path that parses as USB is settled here: when its vendor is refused the result is null, and
  // the driver-id form is not tried.
  if (ParseUsbPath(path, &vendor, &product)) return FindByUsbId(vendor, product);
  unsigned instance = 0;
  if (ParseDriverId(path, &instance, &product)) return FindByProductId(product);
  return nullptr;
}

const DeviceModel* ModelTable::FindByClass(const char* cls) const {
  if (!cls) return nullptr;
  // Can stop at the first empty slot because slots fill from the front.
  for (size_t i = 0; i < kSlots && Filled(i); ++i) {
    const DeviceModel& m = slots_[i].model;
    if (!m.cls) break;
    if (std::strcmp(m.cls, cls) == 0) return &m;
  }
  return nullptr;
}

const DeviceModel* ModelTable::FindRegisteredByClass(const char* cls) const {
  if (!cls) return nullptr;
  // Rows are registered before run-time records are added, so the first registered_ slots are
  // exactly the built-in ones.
  for (size_t i = 0; i < registered_; ++i)
    if (slots_[i].model.cls && std::strcmp(slots_[i].model.cls, cls) == 0) return &slots_[i].model;
  return nullptr;
}

namespace {

// Devices that share a class name may still differ in model, sensor, limits or colour: a record
// serves another device only when every field agrees. m is a completed record of the table, r
// the new record completed the same way (its pointers still the caller's).
bool SameKind(const DeviceModel& m, const DeviceModel& r) {
  if (!m.cls || std::strcmp(m.cls, r.cls) != 0) return false;
  const std::u16string_view a = m.name ? m.name : u"", b = r.name ? r.name : u"";
  if (a != b || m.preview != r.preview) return false;
  // Compares as many entries as m.preview says; both records have the same count by now. A missing
  // table matches only another missing one.
  const auto sameEntries = [&](const void* x, const void* y, size_t entry) {
    if (!x || !y) return x == y;
    return std::memcmp(x, y, entry * m.preview) == 0;
  };
  if (!sameEntries(m.restable, r.restable, sizeof(ResolutionEntry)) ||
      !sameEntries(m.expotable, r.expotable, sizeof(ExposureRangeEntry)))
    return false;
  // Every other field, byte for byte: the record has no padding before its last field.
  DeviceModel x = m, y = r;
  // The pointers were compared by content above and would differ between equal records, so both
  // copies drop them before the byte comparison.
  for (DeviceModel* d : {&x, &y}) {
    d->name = nullptr;
    d->cls = nullptr;
    d->restable = nullptr;
    d->expotable = nullptr;
  }
  // Stops at the end of triggertimeout, which leaves out padding at the tail. A field placed after
  // it would go uncompared.
  constexpr size_t kFieldBytes = offsetof(DeviceModel, triggertimeout) + sizeof(DeviceModel::triggertimeout);
  return std::memcmp(&x, &y, kFieldBytes) == 0;
}

}  // namespace

const DeviceModel* ModelTable::AddRuntimeRecord(const DeviceModel& record, bool hdr) {
  if (!record.cls || !*record.cls || record.preview > kMaxResolutions || (record.preview && !record.restable))
    return nullptr;
  // Compared in the form the table keeps: completed.
  ModelSlot completed{};
  completed.model = record;
  DeviceModel::Complete(completed, hdr);
  // Serialises the writers, so the search for an equal record and the claim of a free slot act as
  // one step.
  std::lock_guard<std::mutex> lock(runtimeLock_);
  // Another thread may have added the same kind meanwhile: one slot per kind.
  for (size_t i = 0; i < kSlots && Filled(i); ++i)
    if (SameKind(slots_[i].model, completed.model)) return &slots_[i].model;
  const size_t i = FirstFree();
  if (i == kSlots) return nullptr;

  ModelSlot& s = slots_[i];
  s = ModelSlot{};
  // The record still points at the caller's strings and tables here; the lines below replace those
  // pointers with owned copies before the slot is published.
  s.model = record;
  DeviceModel& m = s.model;
  const size_t clsLen = std::strlen(record.cls) + 1;
  m.cls = CopyOwned(owned_, record.cls, clsLen);
  // A filled slot always has a name (a null name marks a free slot).
  const char16_t* name = record.name ? record.name : u"";
  size_t nameLen = 0;
  while (name[nameLen]) ++nameLen;
  m.name = CopyOwned(owned_, name, nameLen + 1);
  m.restable = record.preview ? CopyOwned(owned_, record.restable, record.preview) : nullptr;
  m.expotable = record.expotable && record.preview ? CopyOwned(owned_, record.expotable, record.preview) : nullptr;
  DeviceModel::Complete(s, hdr);
  filled_[i].store(1, std::memory_order_release);
  return &m;
}
