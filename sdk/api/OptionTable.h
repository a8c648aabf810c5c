// The option table of the camera object: one row per option code of put_Option and
// get_Option, with its log text, the capability each direction needs and the setter and
// getter steps. put_Option and get_Option only find the row and apply the common order:
// log, capability, (getter: null pointer), then the row's own steps.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

class BaseImpl;

// How the row's log text takes its arguments: the name "putOption" always comes first.
enum class OptLog : uint8_t {
  None,
  Value,       // the value
  HighLow,     // high and low 16 bits of the value
  IndexValue,  // the family index, then the value
  Plain,       // no further argument
};

using OptSetFn = HRESULT (*)(BaseImpl& camera, uint32_t code, int value);
using OptGetFn = HRESULT (*)(BaseImpl& camera, uint32_t code, int* value);
using OptNeedFn = bool (*)(BaseImpl& camera);

struct OptionRow {
  uint32_t code;  // plain code; for an indexed family the family bits (code AND 0xFF000000)
  const char* log = nullptr;
  OptLog logArgs = OptLog::None;
  OptNeedFn setNeed = nullptr;  // null: no capability test
  OptNeedFn getNeed = nullptr;
  OptSetFn set = nullptr;  // null: the direction does not exist and gives setMissing
  OptGetFn get = nullptr;
  HRESULT setMissing = E_INVALIDARG;
  HRESULT getMissing = E_INVALIDARG;
  HRESULT setNeedFails = E_NOTIMPL;
  bool getNoPointer = false;  // the getter writes nothing, or answers before looking at it
};

// Indexed families: the high byte selects the family.
constexpr uint32_t kOptFamilyMask = 0xFF000000u;
constexpr uint32_t kOptIndexMask = 0x00FFFFFFu;
constexpr uint32_t kOptSeqExpoTime = 0x01000000u;
constexpr uint32_t kOptSeqExpoGain = 0x02000000u;
constexpr uint32_t kOptEventHardware = 0x04000000u;
constexpr uint32_t kOptMotorPos = 0x10000000u;
constexpr uint32_t kOptTimedTriggerLow = 0x20000000u;
constexpr uint32_t kOptTimedTriggerHigh = 0x40000000u;
constexpr uint32_t kOptBlackLevelNative = 0x80000015u;

// The row of a code, or null for a code that has none (unassigned and unknown codes).
const OptionRow* FindOptionRow(uint32_t code);

// The six fields of the record that keeps a lens's state in camera memory.
struct LensStateRecord {
  uint8_t bytes[6];
};
// Fills the record from the auto-focus engine's 48-byte lens record.
LensStateRecord LensStateFromLens(const uint8_t lens[48]);
// Takes a stored record back into the lens record; false when it belongs to another lens.
bool LensStateRestore(const LensStateRecord& record, uint8_t lens[48]);
