// Programming of FPGAs that are configured through their own serial programming interface,
// bridged by the camera's controller: programming frames (an opcode and up to 16 payload
// bytes) and status and response bytes travel in vendor requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"
#include "sdk/include/ICam.h"

class CUsb;

// CRC-16/KERMIT (reflected 0x1021, initial 0, no final exclusive-or): the check word of
// programming images.
uint16_t Crc16Kermit(const uint8_t* data, size_t length);

class FpgaProgrammer {
 public:
  // Runs one action (1..7) with a programming image of imageLength bytes.
  static HRESULT Program(CUsb* usb, uint8_t action, const uint8_t* image, size_t imageLength,
                         PPROGRESS_CALLBACK callback, void* context);

  // Runs the stored action; returns the status.
  int Run();

  // Frame primitives.
  void SendFrame(uint8_t opcode, unsigned bits, const uint8_t* payload);
  void PollAndSend(unsigned bits);
  void Exchange(unsigned sendBits, unsigned receiveBits);
  void SendDataFrame(uint8_t blockId, uint32_t bitOffset);

  // Image access. Locate gives a pointer into the image and the bytes from there to its end,
  // or null when the block is missing or the place lies outside the image.
  const uint8_t* Locate(uint8_t blockId, uint32_t bitOffset, size_t* available);
  // A little-endian number of count (<= 4) bytes; false when it lies outside the image.
  bool ReadImage(uint8_t blockId, uint32_t byteOffset, unsigned count, uint32_t* value);

 private:
  FpgaProgrammer() = default;
  void Clear();
  void ReadStatus(uint16_t index);
  void NoteTransfer(HRESULT hr);
  bool CheckImage();
  void EnterProgramming();
  void QuerySecurity();
  bool KeyCheck(uint8_t blockId, uint8_t checkOpcode);
  void FrameInit(uint8_t mode);
  bool SendComponents(uint8_t blockId);

  CUsb* usb_ = nullptr;
  const uint8_t* image_ = nullptr;
  size_t imageLength_ = 0;  // bytes the caller handed over
  uint32_t imageSize_ = 0;  // 56 until the header was read, then N
  uint8_t blockId_ = 0;
  uint32_t blockOffset_ = 0;
  uint32_t deviceIdcode_ = 0;
  uint8_t opcode_ = 0;
  uint8_t payload_[16] = {};
  uint8_t response_[16] = {};
  uint8_t security_[16] = {};
  int status_ = 0;
  bool programmingEnabled_ = false;
  bool performed_ = false;
  uint8_t action_ = 0;
  int firstComponent_ = 0, lastComponent_ = 0;
  uint32_t bitOffset_ = 0;
  int lastPercent_ = 0;
  PPROGRESS_CALLBACK callback_ = nullptr;
  void* context_ = nullptr;
};
