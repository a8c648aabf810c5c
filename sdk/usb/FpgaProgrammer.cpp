/*
 * Drives an FPGA's serial programming port through vendor requests to the camera's controller, one
 * opcode frame at a time. Program selects the port and reads the device's id code; if that
 * matches, Run checks the image, enters programming mode, streams 16-byte frames out of the image
 * and leaves the mode again. The steps share opcode_, payload_ and response_, so a step sets these
 * up before it sends. Errors collect in status_, where 0 means no error so far, and Program turns
 * the outcome into an HRESULT.
 */
#include "sdk/usb/FpgaProgrammer.h"

#include <cstring>

#include "platform/win/Clock.h"
#include "sdk/base/LittleEndian.h"
#include "sdk/usb/Usb.h"

namespace {

constexpr uint32_t kHeaderBytes = 59;  // every header field lies below this
constexpr uint32_t kTags[] = {0x2D4D3447, 0x2D4D3547, 0x34475452, 0x65746341, 0x69736544};

// Bit 2 or bit 3 marks an error: 0x04 and 0x08 are bad, 0x03 is not.
bool BadStatusByte(uint8_t b) { return b == 0x99 || (b & 0x0C) != 0; }

}  // namespace

// 0x8408 is 0x1021 with its bits reversed, which lets the register shift right and take each byte
// low bit first. Empty input gives 0.
uint16_t Crc16Kermit(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
  }
  return crc;
}

// Wipes both buffers, so an answer that must outlive the next step has to be copied out first, as
// QuerySecurity does.
void FpgaProgrammer::Clear() {
  std::memset(payload_, 0, sizeof(payload_));
  std::memset(response_, 0, sizeof(response_));
}

void FpgaProgrammer::NoteTransfer(HRESULT hr) {
  // A request the bridge does not take is a device error like a bad status byte.
  if (FAILED(hr) && status_ == 0) status_ = 7;
}

void FpgaProgrammer::ReadStatus(uint16_t index) {
  uint8_t b = 0;
  uint32_t got = 0;
  const HRESULT hr = usb_->VenReq({kUsbIn, 0x34, 0, index}, &b, 1, &got, false);
  NoteTransfer(hr);
  // The byte is judged only if it arrived. Unlike NoteTransfer, a bad byte replaces a status that
  // is already set.
  if (SUCCEEDED(hr) && BadStatusByte(b)) status_ = 7;
}

void FpgaProgrammer::SendFrame(uint8_t opcode, unsigned bits, const uint8_t* payload) {
  win::DefaultClock().SleepMs(0);
  uint8_t frame[17] = {opcode};
  // 128 bits make 17 bytes with the opcode, 0 bits send the opcode alone, and anything longer is
  // cut to fit the frame.
  const unsigned n = bits / 8 > 16 ? 16 : bits / 8;
  if (n) std::memcpy(frame + 1, payload, n);
  const UsbRequest req = usb_->IsBootloaderDevice() ? UsbRequest{kUsbOut, 0xA0, 0x8000, 0x1000}
                                                    : UsbRequest{kUsbOut, 0x31, 0, 0};
  NoteTransfer(usb_->VenReq(req, frame, 1 + n, nullptr, false));
}

// A bad status does not hold the frame back; it stays in status_ for the caller to check.
void FpgaProgrammer::PollAndSend(unsigned bits) {
  ReadStatus(1);
  SendFrame(opcode_, bits, payload_);
}

// The payload must be in place before the call and is gone afterwards, because Clear runs ahead of
// the read. The first byte received is not part of the answer: for 128 bits 17 bytes are requested
// and the last 16 kept. If the read fails, response_ stays all zero.
void FpgaProgrammer::Exchange(unsigned sendBits, unsigned receiveBits) {
  PollAndSend(sendBits);
  ReadStatus(3);
  Clear();
  uint8_t in[17] = {};
  const unsigned n = receiveBits / 8 > 16 ? 16 : receiveBits / 8;
  uint32_t got = 0;
  const HRESULT hr = usb_->VenReq({kUsbIn, 0x32, 0, 1}, in, 1 + n, &got, false);
  NoteTransfer(hr);
  if (SUCCEEDED(hr)) std::memcpy(response_, in + 1, n);
}

const uint8_t* FpgaProgrammer::Locate(uint8_t blockId, uint32_t bitOffset, size_t* available) {
  *available = 0;
  // The last block found is remembered, so sending many frames from one block searches the
  // directory once. Asking for a different block, 0 included, forgets it.
  if (blockId != blockId_) {
    blockId_ = 0;
    blockOffset_ = 0;
  }
  uint32_t base = 0;
  // Block 0 is the image itself. Other blocks are looked up in a directory of 9-byte entries, each
  // an id followed by a little-endian offset. Byte 24 gives its start d and byte d - 1 the entry
  // count: with d = 60, entry 2 lies at 78.
  if (blockId != 0) {
    if (blockId_ != blockId) {
      const uint32_t d = image_[24];
      if (d == 0 || d > imageSize_) return nullptr;
      const uint32_t entries = image_[d - 1];
      bool found = false;
      for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t at = uint64_t{d} + 9ull * i;
        if (at + 5 > imageSize_) break;
        if (image_[at] == blockId) {
          blockId_ = blockId;
          blockOffset_ = Le32(image_ + at + 1);
          found = true;
          break;
        }
      }
      if (!found) return nullptr;
    }
    base = blockOffset_;
  }
  // Summed in 64 bits so that a huge block offset cannot wrap back into the image.
  const uint64_t at = uint64_t{base} + bitOffset / 8;
  if (at >= imageSize_) return nullptr;
  *available = static_cast<size_t>(imageSize_ - at);
  return image_ + at;
}

bool FpgaProgrammer::ReadImage(uint8_t blockId, uint32_t byteOffset, unsigned count, uint32_t* value) {
  *value = 0;
  size_t avail = 0;
  // An offset too large to count in bits is pinned to the maximum instead of wrapping to a low
  // one.
  const uint8_t* p = Locate(blockId, byteOffset * 8ull > UINT32_MAX ? UINT32_MAX : byteOffset * 8, &avail);
  if (!p || count > 4 || avail < count) return false;
  for (unsigned i = 0; i < count; ++i) *value |= uint32_t(p[i]) << (8 * i);
  return true;
}

void FpgaProgrammer::SendDataFrame(uint8_t blockId, uint32_t bitOffset) {
  size_t avail = 0;
  const uint8_t* p = Locate(blockId, bitOffset, &avail);
  // The poll comes before the check, so a device error is recorded ahead of status 2 for a missing
  // frame.
  ReadStatus(1);
  if (!p || avail < 16) {
    // A frame the image does not hold is never sent.
    if (status_ == 0) status_ = 2;
    return;
  }
  SendFrame(opcode_, 128, p);
}

bool FpgaProgrammer::CheckImage() {
  // The length the caller has comes first: nothing is read beyond it.
  if (imageLength_ < kHeaderBytes) return false;
  const uint32_t tag = Le32(image_);
  bool known = false;
  for (uint32_t t : kTags) known = known || t == tag;
  if (!known) return false;
  const uint32_t n = Le32(image_ + 25);
  if (n < kHeaderBytes || n > imageLength_) return false;
  // The last two bytes hold the CRC of all before them, low byte first: with n = 1000 it covers
  // bytes 0 to 997.
  const uint16_t check = uint16_t(image_[n - 2] | image_[n - 1] << 8);
  if (check != Crc16Kermit(image_, n - 2)) return false;
  imageSize_ = n;
  return true;
}

void FpgaProgrammer::QuerySecurity() {
  Clear();
  opcode_ = 0xB8;
  PollAndSend(0);
  Clear();
  opcode_ = 0xF2;
  payload_[0] = 0;
  Exchange(128, 128);
  std::memcpy(security_, response_, sizeof(security_));
}

// Sends the block's first 32 bytes as two halves, then asks for the verdict. Only 01 in the low
// two bits passes, so 0x05 is accepted and 0x03 is not.
bool FpgaProgrammer::KeyCheck(uint8_t blockId, uint8_t checkOpcode) {
  opcode_ = 0xEB;
  SendDataFrame(blockId, 0);
  opcode_ = 0xEC;
  SendDataFrame(blockId, 128);
  Clear();
  opcode_ = checkOpcode;
  Exchange(0, 8);
  return status_ == 0 && (response_[0] & 3) == 1;
}

void FpgaProgrammer::EnterProgramming() {
  QuerySecurity();
  if (status_) return;
  size_t avail = 0;
  // A key check runs only when the device's security bit is set and the image holds the matching
  // block.
  if ((security_[7] & 0x02) && Locate(6, 0, &avail) && !KeyCheck(6, 0xA8)) {
    status_ = 19;
    return;
  }
  if ((security_[7] & 0x04) && Locate(7, 0, &avail) && !KeyCheck(7, 0xAA)) {
    status_ = 19;
    return;
  }
  // Set before the enabling frame goes out, so Run sends the leaving frame even if enabling fails.
  programmingEnabled_ = true;
  Clear();
  payload_[0] |= 1;
  payload_[3] |= 0x29;
  opcode_ = 0x0B;
  Exchange(32, 32);
  if (response_[0] & 1) status_ = 25;
}

void FpgaProgrammer::FrameInit(uint8_t mode) {
  Clear();
  opcode_ = 0xAE;
  payload_[0] = mode;
  PollAndSend(8);
}

bool FpgaProgrammer::SendComponents(uint8_t blockId) {
  bitOffset_ = 0;
  if (firstComponent_ < 1) return false;
  for (int k = firstComponent_; k <= lastComponent_; ++k) {
    // Frame counts are packed as 22-bit fields without padding. Component 2 starts at bit 22,
    // which is byte 2 shifted by 6; four bytes always cover the field.
    const uint32_t bit = uint32_t(k - 1) * 22;
    uint32_t word = 0;
    size_t avail = 0;
    uint32_t count = 0;
    if (Locate(5, 0, &avail)) {
      if (!ReadImage(5, bit / 8, 4, &word)) return false;
      count = (word >> (bit % 8)) & 0x3FFFFF;
    }
    lastPercent_ = 0;
    for (uint32_t f = 1; f <= count; ++f) {
      // Stops at 99 and is reported only on change: with 200 frames, frame 3 is the first to give
      // 1. It starts again for each component, while bitOffset_ runs on.
      const int percent = static_cast<int>(uint64_t{f} * 99 / count);
      if (percent != lastPercent_) {
        if (callback_) callback_(percent, context_);
        lastPercent_ = percent;
      }
      opcode_ = 0xEE;
      SendDataFrame(blockId, bitOffset_);
      if (status_) {
        // Asks the device about the failed frame. Bit 2 of the answer makes it status 2; otherwise
        // the earlier status returns, whatever happened during the query.
        Clear();
        opcode_ = 0xD8;
        const int before = status_;
        status_ = 0;
        Exchange(0, 64);
        status_ = (response_[0] & 0x04) ? 2 : before;
        return false;
      }
      bitOffset_ += 128;
    }
  }
  return true;
}

int FpgaProgrammer::Run() {
  if (action_ < 1 || action_ > 7) {
    status_ = 151;
    return status_;
  }
  if (!CheckImage()) {
    status_ = 100;
  } else {
    uint32_t code = 0, mask = 0;
    ReadImage(0, 37, 4, &code);
    ReadImage(0, 41, 4, &mask);
    // Bits that are 0 in the image's mask may differ between device and image.
    if ((deviceIdcode_ & mask) != (code & mask)) status_ = 6;
  }
  if (status_ == 0 && action_ >= 3) {
    performed_ = true;
    EnterProgramming();
    if (status_ == 0 && action_ == 7) {
      QuerySecurity();
      if (status_ == 0) {
        if (security_[1] & 0x04) {
          status_ = 20;
        } else {
          Clear();
          opcode_ = 0xBC;
          payload_[0] = 1;
          Exchange(16, 16);
          if (status_ == 0 && response_[1] == 0x40) status_ = 20;
        }
      }
    } else if (status_ == 0) {
      uint32_t n = 0, last = 0;
      int failCode = 10;
      uint8_t block = 8;
      uint8_t mode = 1;
      if (action_ == 3) {
        ReadImage(0, 53, 2, &last);
        ReadImage(0, 57, 2, &n);
        // The components are the n ending at last: last = 5 and n = 2 give 4 and 5.
        firstComponent_ = int(last) - int(n) + 1;
        lastComponent_ = int(last);
        failCode = 8;
        block = 9;
      } else {
        ReadImage(0, 55, 2, &n);
        firstComponent_ = 1;
        lastComponent_ = int(n);
        mode = action_ == 5 ? 2 : action_ == 6 ? 0 : 1;
        failCode = action_ == 6 ? 18 : 10;
      }
      FrameInit(mode);
      // A refused frame (status 2) or an image that lacks the frames it counts fails the action;
      // a device error (status 7) stays as it is.
      if (status_ == 0 && !SendComponents(block) && status_ != 7) status_ = failCode;
    }
  }
  // Programming mode is left after errors too, once enabling was attempted.
  if (programmingEnabled_) {
    Clear();
    opcode_ = 0x0C;
    PollAndSend(0);
    win::DefaultClock().SleepMs(10);
  }
  SendFrame(0x23, 0, payload_);
  SendFrame(0x23, 0, payload_);
  return status_;
}

HRESULT FpgaProgrammer::Program(CUsb* usb, uint8_t action, const uint8_t* image, size_t imageLength,
                                PPROGRESS_CALLBACK callback, void* context) {
  if (!usb || !image) return E_POINTER;
  HRESULT hr = usb->VenReq({kUsbOut, 0x35, 0, 1}, nullptr, 0, nullptr, false);
  if (FAILED(hr)) return hr;
  FpgaProgrammer p;
  p.usb_ = usb;
  p.image_ = image;
  p.imageLength_ = imageLength;
  p.imageSize_ = 56;
  p.callback_ = callback;
  p.context_ = context;

  p.opcode_ = 0x0F;
  p.Exchange(0, 32);
  p.deviceIdcode_ = Le32(p.response_);
  // The mask ignores bits 12 to 15 and the top four, so 0x1F8121CF matches as well.
  if ((p.deviceIdcode_ & 0xFFF) == 0x1CF && p.status_ == 0 && (p.deviceIdcode_ & 0x0FFF0FFF) == 0x0F8101CF) {
    p.action_ = action;
    p.Run();
  }
  // status_ counts only if Run got as far as entering programming mode; otherwise 150 ends as
  // E_FAIL.
  const int outcome = p.performed_ ? p.status_ : 150;
  // The port goes back to the controller on every path, not only after success.
  const HRESULT deselect = usb->VenReq({kUsbOut, 0x35, 0, 0}, nullptr, 0, nullptr, false);
  if (outcome == 0) return deselect;
  return outcome == 7 ? RPC_E_TIMEOUT : E_FAIL;
}
