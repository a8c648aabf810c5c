// The interface tables are called by position from the application: every slot of ICam and of
// the side interfaces must reach the operation that the position table names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sdk/include/ICam.h"
#include "tests/sim/ProbeCam.h"

namespace {

using sim::Iface;
using sim::ProbeCam;

// Calls slot `pos` of the interface table of `itf` with zero arguments, as a caller that only
// knows positions would.
// The 32-bit result is what a caller reads back.
int32_t CallSlot(void* itf, unsigned pos) {
  using Fn = intptr_t (*)(void*, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
  // A pointer to an object with virtual functions points at its table pointer, so one read through
  // itf yields the table. The caller must pass the address of the wanted interface's own part of
  // the object, because each base carries its own table.
  Fn* vtable = *static_cast<Fn**>(itf);
  return static_cast<int32_t>(vtable[pos](itf, 0, 0, 0, 0, 0));
}

// One interface and the length of its table. The count includes the three leading slots
// QueryInterface, AddRef and Release when unknownHead is set.
struct Layout {
  Iface iface;
  unsigned operations;
  bool unknownHead;
};

// The static_cast to each base moves the address to that base's part of the object. Converting
// &cam straight to void* would lose this step, and CallSlot would then read the same table for
// each interface.
void* InterfaceOf(ProbeCam& cam, Iface iface) {
  switch (iface) {
    case Iface::ICam: return static_cast<ICam*>(&cam);
    case Iface::IStillImage: return static_cast<IStillImage*>(&cam);
    case Iface::ISerialNumber: return static_cast<ISerialNumber*>(&cam);
    case Iface::IInternal: return static_cast<IInternal*>(&cam);
    case Iface::IPreset: return static_cast<IPreset*>(&cam);
    case Iface::ImplCallback: return static_cast<ImplCallback*>(&cam);
    case Iface::IVersion: return static_cast<IVersion*>(&cam);
    case Iface::IST4: return static_cast<IST4*>(&cam);
    case Iface::IUpdate: return static_cast<IUpdate*>(&cam);
    case Iface::IAF: return static_cast<IAF*>(&cam);
  }
  return nullptr;
}

TEST(ICamLayout, EverySlotReachesTheOperationOfItsPosition) {
  const Layout layouts[] = {
      {Iface::ICam, 193, true},         {Iface::IStillImage, 9, true}, {Iface::ISerialNumber, 5, true},
      {Iface::IInternal, 10, true},     {Iface::IPreset, 10, true},    {Iface::ImplCallback, 8, false},
      {Iface::IVersion, 8, true},       {Iface::IST4, 5, true},        {Iface::IUpdate, 13, true},
      {Iface::IAF, 4, false},
  };
  EXPECT_EQ(kICamOperations, 193u);
  for (const auto& l : layouts) {
    ProbeCam cam;
    void* itf = InterfaceOf(cam, l.iface);
    unsigned first = 0;
    // Interfaces without this head are tested from slot 0, so IAF covers 0 to 3, while ICam covers
    // 3 to 192 in the loop below.
    if (l.unknownHead) {
      // QueryInterface with a null output, then AddRef and Release of the whole object.
      EXPECT_EQ(CallSlot(itf, 0), E_POINTER);
      EXPECT_EQ(CallSlot(itf, 1), 2);
      EXPECT_EQ(CallSlot(itf, 2), 2);
      first = 3;
    }
    for (unsigned pos = first; pos < l.operations; ++pos) {
      // Cleared for each slot, so that a size of one proves this call alone was recorded and
      // calls[0] belongs to it.
      cam.calls.clear();
      CallSlot(itf, pos);
      // This must be an ASSERT: with an empty list the reads of calls[0] below would be out of
      // bounds.
      ASSERT_EQ(cam.calls.size(), 1u) << "interface " << int(l.iface) << " slot " << pos;
      EXPECT_EQ(cam.calls[0].iface, l.iface) << "slot " << pos;
      EXPECT_EQ(cam.calls[0].pos, pos) << "interface " << int(l.iface);
    }
  }
}

TEST(ICamLayout, PlainFunctionTableReachesOptionAndNamedValueReads) {
  ProbeCam cam;
  cam.optionValue = 1234;
  // Results other than S_OK, so that the values read back below can be told from a plain success
  // of another slot.
  cam.SetAnswer(Iface::ICam, 190, 77);
  cam.SetAnswer(Iface::ICam, 175, S_FALSE);
  ICam* handle = &cam;
  void** table = *reinterpret_cast<void***>(handle);

  // The object goes in as an explicit first argument, the way a plain C caller passes it to a
  // table entry.
  auto getOption = reinterpret_cast<HRESULT (*)(ICam*, unsigned, int*)>(table[94]);
  int value = 0;
  EXPECT_EQ(getOption(handle, 0x1F, &value), S_OK);
  EXPECT_EQ(cam.lastOption, 0x1Fu);
  EXPECT_EQ(value, 1234);

  auto readPtr = reinterpret_cast<HRESULT (*)(ICam*, const char*, void*, unsigned)>(table[190]);
  EXPECT_EQ(readPtr(handle, "fwversion", nullptr, 0), 77);
  EXPECT_EQ(cam.lastName, "fwversion");

  auto devicePixelFormat = reinterpret_cast<HRESULT (*)(ICam*, int, unsigned*)>(table[175]);
  unsigned fmt = 0;
  EXPECT_EQ(devicePixelFormat(handle, 0, &fmt), S_FALSE);
  EXPECT_EQ(cam.calls.back().pos, 175u);
}

TEST(ICamIdentifiers, HaveTheWindowsByteLayout) {
  // Compared as raw memory, because callers pass identifiers by address: the first three fields
  // are little-endian and the last eight bytes stand in order.
  const uint8_t icam[16] = {0xB0, 0x17, 0x16, 0x96, 0x92, 0x5B, 0x4B, 0x41,
                            0x8D, 0x15, 0x21, 0x81, 0x9F, 0x6C, 0xAC, 0xC2};
  EXPECT_EQ(std::memcmp(&IID_ICam, icam, 16), 0);
  const uint8_t unknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  EXPECT_EQ(std::memcmp(&IID_IUnknown, unknown, 16), 0);
  const IID* all[] = {&IID_IUnknown, &IID_ICam,     &IID_IStillImage, &IID_ISerialNumber, &IID_IInternal,
                      &IID_IPreset,  &IID_IVersion, &IID_IST4,        &IID_IUpdate};
  // Starting j at i + 1 compares each pair once and never an identifier with itself.
  for (size_t i = 0; i < std::size(all); ++i)
    for (size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(*all[i], *all[j]);
}

TEST(ICamQueryInterface, ReturnsEachQueryableInterfaceAndNothingElse) {
  ProbeCam cam;
  ICam* handle = &cam;
  const struct {
    const IID* iid;
    void* expected;
  } cases[] = {
      {&IID_IUnknown, handle},
      {&IID_ICam, handle},
      {&IID_IStillImage, static_cast<IStillImage*>(&cam)},
      {&IID_ISerialNumber, static_cast<ISerialNumber*>(&cam)},
      {&IID_IInternal, static_cast<IInternal*>(&cam)},
      {&IID_IPreset, static_cast<IPreset*>(&cam)},
      {&IID_IVersion, static_cast<IVersion*>(&cam)},
      {&IID_IST4, static_cast<IST4*>(&cam)},
      {&IID_IUpdate, static_cast<IUpdate*>(&cam)},
  };
  // IUnknown and ICam must both give the handle itself, while the side interfaces give their own
  // base addresses.
  for (const auto& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(handle->QueryInterface(c.iid, &out), S_OK);
    EXPECT_EQ(out, c.expected);
  }
  // A side interface is a different pointer, and queries from it reach the whole object.
  void* still = nullptr;
  ASSERT_EQ(handle->QueryInterface(&IID_IStillImage, &still), S_OK);
  EXPECT_NE(still, static_cast<void*>(handle));
  void* back = nullptr;
  // The void* holds the IStillImage address, so it must be cast back to exactly that type; a cast
  // to ICam would call through the wrong table.
  EXPECT_EQ(static_cast<IStillImage*>(still)->QueryInterface(&IID_ICam, &back), S_OK);
  EXPECT_EQ(back, static_cast<void*>(handle));

  // Unknown identifiers (a changed byte of a real one included) give E_NOINTERFACE and null.
  IID other = IID_ICam;
  // Only one bit of the last byte differs, so a comparison that stops before the full 16 bytes
  // would wrongly accept it.
  other.Data4[7] ^= 1;
  // Starts non-null, so the null check below shows that the failed query cleared it.
  void* out = &cam;
  EXPECT_EQ(handle->QueryInterface(&other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(handle->QueryInterface(&IID_ICam, nullptr), E_POINTER);
}

TEST(ICamQueryInterface, AddRefAndReleaseNeverCount) {
  ProbeCam cam;
  ICam* handle = &cam;
  EXPECT_EQ(handle->AddRef(), 2u);
  // Five releases follow a single AddRef. An object that counted would reach zero here, yet cam
  // lives on the stack and must not be deleted.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(handle->Release(), 2u);
  IUpdate* update = &cam;
  EXPECT_EQ(update->Release(), 2u);
  // Still usable after any number of releases.
  void* out = nullptr;
  EXPECT_EQ(handle->QueryInterface(&IID_IVersion, &out), S_OK);
}

}  // namespace
