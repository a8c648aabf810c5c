#include "sdk/usb/ModelTable.h"

#include <algorithm>
#include <cstring>

#include "platform/usb/UsbPath.h"
#include "sdk/models/CmosK01K02.h"
#include "sdk/models/CmosK03K04.h"
#include "sdk/models/CmosK05.h"
#include "sdk/models/CmosK06K23.h"
#include "sdk/models/CmosK14K15K16.h"
#include "sdk/models/CmosK17.h"
#include "sdk/models/CmosK07K18.h"
#include "sdk/models/CmosK09K11K20.h"
#include "sdk/models/CmosK13K22.h"
#include "sdk/models/C2630Models.h"
#include "sdk/models/C2630QModels.h"
#include "sdk/models/CmosQModels.h"
#include "sdk/models/ModelRows.h"
#include "sdk/models/SonyS01S02.h"
#include "sdk/models/SonyS03S06.h"
#include "sdk/models/SonyS05.h"
#include "sdk/models/SonyS07.h"
#include "sdk/models/SonyS19.h"
#include "sdk/models/Sony2448.h"
#include "sdk/models/Sony3072.h"
#include "sdk/models/Sony4000.h"
#include "sdk/models/Sony5280.h"
#include "sdk/models/SonyTriggered.h"
#include "sdk/models/SonyS14S17S30.h"
#include "sdk/models/SonyS26S27.h"
#include "sdk/models/SonyS28.h"
#include "sdk/models/SonyS18.h"
#include "sdk/models/SonyS20S22.h"
#include "sdk/usb/Accessories.h"
#include "sdk/usb/UsbFactory.h"
#include "sdk/usb/UsbId.h"

namespace {

// ---- Static rows -------------------------------------------------------------------------
// Row order: the accessories, then the cameras, each USB 3 row directly followed by its
// "(USB2.0)" twin. Camera rows join here together with their model classes (which supply
// the factories); until a factory exists its row opens nothing.

constexpr ResolutionEntry kAccessoryRes[] = {{0, 0, 0, 1, 1}};

constexpr ModelRow Accessory(ModelFactory factory, const char16_t* name, const char* cls, uint64_t flag,
                             uint16_t pid0, uint16_t pid1 = 0) {
  return ModelRow{.factory = factory, .name = name, .cls = cls, .flag = flag, .pid = {pid0, pid1, 0},
                  .variant = 1, .maxspeed = 0, .defspeed = 0, .preview = 0, .still = 0,
                  .restable = kAccessoryRes, .pixsz = 0, .defres = 0, .bayer = BAYER_MONO, .curve = 0,
                  .defskip = 0, .defcg = 0, .lutcontrast = 0, .maxgain = 0, .minexpotime = 0,
                  .maxexpotime = 0, .defexpotime = 0, .colormatrix = {}, .wbgain = {}};
}

constexpr ResolutionEntry kModelBRes[] = {{3072, 2048, 30, 1, 1}, {1536, 1024, 50, 2, 1}};
constexpr ResolutionEntry kModelCRes[] = {{2048, 1536, 10, 1, 1}, {1920, 1080, 15, 1, 1}, {1600, 1200, 15, 1, 1}};

constexpr ModelRow kModelB{
    .factory = new_usb<UsbModelS11>, .name = u"Model B", .cls = "ModelB",
    .flag = FLAG_CMOS | FLAG_MONO | FLAG_USB30 | FLAG_RAW14 | FLAG_BIT24 | FLAG_RAW8,
    .pid = {0x10F8, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 2, .still = 2,
    .restable = kModelBRes, .pixsz = 2.4f, .defres = 0, .bayer = BAYER_MONO, .curve = 0, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 244, .maxexpotime = 2000000,
    .defexpotime = 94000, .colormatrix = {}, .wbgain = {}};

constexpr ModelRow kModelC{
    .factory = new_usb<UsbModelK03>, .name = u"Model C", .cls = "ModelC",
    .flag = FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_RAW8,
    .pid = {0x1107, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 3, .still = 3,
    .restable = kModelCRes, .pixsz = 2.5f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 105, .maxexpotime = 15000000,
    .defexpotime = 10000,
    .colormatrix = {1.421647, -0.441686, 0.020039, -0.261778, 1.460618, -0.19884, 0.153489, -0.689408, 1.535918},
    .wbgain = {466, 256, 448}};

constexpr ModelRow kAccessoryRows[] = {
    Accessory(new_usb<CLEDLIGHTSOURCE>, u"LEDLightSource", "LEDLIGHTSOURCE", FLAG_ACCESSORY, 0x14D4),
    Accessory(new_usb<CFwUpdater>, u"FwUpdater", "FwUpdater", FLAG_ACCESSORY, 0x158E, kCypressUpdaterProductId),
    Accessory(new_usb<CFocuserAccessory>, u"AAF", "FocuserAccessory", FLAG_FOCUSER, 0x14AD),
    Accessory(new_usb<CFILTERWHEEL>, u"FILTERWHEEL", "FILTERWHEEL", FLAG_FILTERWHEEL, 0xBF10),
};

// "Model B" is model S11.
constexpr ModelRow kExampleRows[] = {kModelB, Usb2Twin(kModelB, u"Model B(USB2.0)", 0x10F9), kModelC};

// The model groups join in this order; a new group adds its header and one name here.
constexpr auto kStaticRows = JoinRows(kAccessoryRows, kRowsS01S02, kExampleRows, kRowsS03S06, kRowsS05, kRowsS07,
                                        kRowsS19, kRows2448, kRows3072, kRows4000, kRows5280, kRowsTriggered,
                                        kRowsS14S17S30, kRowsS26S27, kRowsS28, kRowsS18, kRowsS20S22,
                                        kRowsK01K02, kRowsK04, kRowsK05, kRowsK06K23, kRowsK17, kRowsK14K15K16,
                                        kRowsK07K18, kRowsK09K11K20, kRowsK13K22, kRowsC2630,
                                        kRowsCmosQ, kRowsC2630Q);

constexpr bool RowsWellFormed() {
  for (const ModelRow& r : kStaticRows)
    if (!r.name || !r.cls || r.restable.empty() || r.preview > r.restable.size() || r.preview > kMaxResolutions ||
        r.still > r.preview)
      return false;
  return true;
}
static_assert(RowsWellFormed());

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
  std::call_once(gLoaded, [] {
    for (const ModelRow& row : kStaticRows) gTable.Register(row);
  });
  return gTable;
}

std::span<const ModelRow> ModelTable::StaticRows() { return kStaticRows; }

size_t ModelTable::FirstFree() const {
  for (size_t i = 0; i < kSlots; ++i)
    if (!Filled(i)) return i;
  return kSlots;
}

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

  DeviceModel::Complete(s, false);
  // USB rows get their bulk block size; accessories keep 0, as completion leaves their sizes.
  if (!IsAccessory(m.flag) && !(m.flag & FLAGS_STREAM_ENGINE) && m.usbblocksize == 0)
    m.usbblocksize = (m.flag & FLAG_USB30) && m.maxwidth >= 1024 ? kUsbBlockLarge : kUsbBlockSmall;

  pointers_[i] = &s.model;
  registered_ = std::max(registered_, i + 1);
  filled_[i].store(1, std::memory_order_release);
  return true;
}

const ModelSlot* ModelTable::Slot(size_t i) const { return i < kSlots && Filled(i) ? &slots_[i] : nullptr; }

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
  if (ParseUsbPath(path, &vendor, &product)) return FindByUsbId(vendor, product);
  unsigned instance = 0;
  if (ParseDriverId(path, &instance, &product)) return FindByProductId(product);
  return nullptr;
}

const DeviceModel* ModelTable::FindByClass(const char* cls) const {
  if (!cls) return nullptr;
  for (size_t i = 0; i < kSlots && Filled(i); ++i) {
    const DeviceModel& m = slots_[i].model;
    if (!m.cls) break;
    if (std::strcmp(m.cls, cls) == 0) return &m;
  }
  return nullptr;
}

const DeviceModel* ModelTable::AddRuntimeRecord(const DeviceModel& record, bool hdr) {
  if (!record.cls || !*record.cls || record.preview > kMaxResolutions || (record.preview && !record.restable))
    return nullptr;
  std::lock_guard<std::mutex> lock(runtimeLock_);
  // Another thread may have added the same kind meanwhile: one slot per class name.
  if (const DeviceModel* found = FindByClass(record.cls)) return found;
  const size_t i = FirstFree();
  if (i == kSlots) return nullptr;

  ModelSlot& s = slots_[i];
  s = ModelSlot{};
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
