// The table of every device kind the library drives: USB rows registered once at load,
// plus records that network backends add at run time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "sdk/base/DeviceModel.h"

// USB vendor id under which this system's own devices enumerate. The value is this
// system's own choice; every vendor check (lookups, enumeration, simulators) uses it.
constexpr uint16_t kMakerUsbVendorId = 0x3E7A;
// The boot-loader vendor and product under which a device awaiting firmware enumerates.
constexpr uint16_t kCypressVendorId = 0x04B4;
constexpr uint16_t kCypressUpdaterProductId = 0x00E1;

// Vendor rule for a vendor/product pair read from a device: our own vendor with any
// product, or the boot loader's vendor with its one product.
constexpr bool UsbVendorAccepted(uint16_t vendor, uint16_t product) {
  return vendor == kMakerUsbVendorId || (vendor == kCypressVendorId && product == kCypressUpdaterProductId);
}

// Reads vendor and product id from a USB device interface path ("\\?\usb#vid_XXXX&pid_XXXX..."
// or the same in upper case). True only when both were read and both are non-zero.
bool ParseUsbPath(const char16_t* path, uint16_t* vendor, uint16_t* product);

// The columns that vary between the static rows; Register adds the values all rows share.
struct ModelRow {
  ModelFactory factory;
  const char16_t* name;
  const char* cls;
  uint64_t flag;
  uint16_t pid[3];
  uint16_t variant;
  uint32_t maxspeed;
  uint8_t defspeed;
  uint32_t preview;
  uint32_t still;
  std::span<const ResolutionEntry> restable;
  float pixsz;
  uint8_t defres;
  uint8_t bayer;
  uint8_t curve;
  uint8_t defskip;
  uint8_t defcg;
  uint8_t lutcontrast;
  uint16_t maxgain;
  uint32_t minexpotime;
  uint32_t maxexpotime;
  uint32_t defexpotime;
  double colormatrix[9];
  uint32_t wbgain[3];
};

// The "(USB2.0)" twin of a USB 3 row: the same camera on a USB 2 link.
constexpr ModelRow Usb2Twin(const ModelRow& usb3, const char16_t* name, uint16_t pid0, uint16_t pid1 = 0,
                            uint16_t pid2 = 0) {
  ModelRow r = usb3;
  r.name = name;
  r.pid[0] = pid0;
  r.pid[1] = pid1;
  r.pid[2] = pid2;
  r.flag = (r.flag & ~FLAG_USB30) | FLAG_USB30_OVER_USB20;
  return r;
}

// The built-in rows (accessories and cameras) in row order. The model list defines them
// (sdk/models/ModelList.cpp), so the table knows no camera model.
std::span<const ModelRow> ModelListRows();

class ModelTable {
 public:
  static constexpr size_t kSlots = 2048;
  // USB bulk block sizes that completion gives USB rows.
  static constexpr int32_t kUsbBlockLarge = 0x80000;
  static constexpr int32_t kUsbBlockSmall = 0x40000;

  // The library's table, with its static rows registered (once, on first use).
  static ModelTable& Instance();
  // The static rows, in row order: those of the model list.
  static std::span<const ModelRow> StaticRows();

  constexpr ModelTable() = default;
  ModelTable(const ModelTable&) = delete;
  ModelTable& operator=(const ModelTable&) = delete;

  // Load-time only, one call per row in row order: fills the first free slot and its
  // pointer entry, and completes the row. False (nothing stored) when the table is full or
  // the row is malformed.
  bool Register(const ModelRow& row);

  // ModelPointers: entry i is slot i's record for registered rows, null otherwise.
  const DeviceModel* const* Pointers() const { return pointers_; }
  // Number of registered rows (slots 0 to count - 1).
  size_t RegisteredCount() const { return registered_; }

  // Slot i when it holds a record (registered or added at run time), else null.
  const ModelSlot* Slot(size_t i) const;
  // The slot holding this record, or null when the record is not one of this table's.
  const ModelSlot* SlotOf(const DeviceModel* model) const;
  // Start-up only (before cameras open): writable access to a registered row, for the
  // one-time block-size scaling.
  ModelSlot* MutableRegisteredSlot(size_t i);

  // Vendor rule, then the first record listing the product id; 0 in either finds nothing.
  const DeviceModel* FindByUsbId(uint16_t vendor, uint16_t product) const;
  // The first record listing the product id (ids that carry no vendor).
  const DeviceModel* FindByProductId(uint16_t product) const;
  // By the product id of a device id: a USB interface path (vendor rule applies) or a
  // driver id "<instance>-<product hex>".
  const DeviceModel* FindByPath(const char16_t* path) const;
  // The first record whose class name equals cls exactly.
  const DeviceModel* FindByClass(const char* cls) const;
  // The same among the registered rows only (not the records added at run time).
  const DeviceModel* FindRegisteredByClass(const char* cls) const;

  // Run time, any thread: returns the record of the same kind (class name, name and
  // resolution sizes all equal), or else copies the record (with its name, class name and
  // tables) into the first free slot, completes it and publishes it. The new slot has no
  // factory and no pointer entry. Null when the table is full or the record is unusable (no
  // class name, more than 16 resolutions, resolutions without a table).
  const DeviceModel* AddRuntimeRecord(const DeviceModel& record, bool hdr);

 private:
  bool Filled(size_t i) const { return filled_[i].load(std::memory_order_acquire) != 0; }
  size_t FirstFree() const;

  ModelSlot slots_[kSlots]{};
  const DeviceModel* pointers_[kSlots]{};  // kept directly behind the slots
  std::atomic<uint8_t> filled_[kSlots]{};
  size_t registered_ = 0;
  std::mutex runtimeLock_;
  // Strings and tables of run-time records; records are never freed while the table lives.
  std::vector<std::unique_ptr<uint8_t[]>> owned_;
};
