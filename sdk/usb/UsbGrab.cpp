/*
 * Reads one frame by keeping several asynchronous bulk reads queued, one per slot, and taking them
 * in the order they were submitted. UsbGrabFrame checks the backend and runs a UsbFrameReader,
 * which passes each finished block to OnGrabPacket to be checked and copied into the frame. A
 * block of the wrong size restarts the frame with the reads already queued. Time-outs, errors and
 * a stop request go through a common wind-down, because no read may be left running when the
 * reader goes away.
 */
#include "sdk/usb/UsbGrab.h"

#include <chrono>
#include <cstring>

#include "platform/win/Clock.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/usb/C2630.h"
#include "sdk/usb/Usb.h"
#include "sdk/usb/UsbLog.h"

using usb::UsbStatus;

namespace {

// Positions of the slot queue live in a ring: at most 26 reads are outstanding at once.
constexpr uint32_t kRing = 32;

}  // namespace

// Lives for one frame. The read records are members and the buffers belong to the backend, so each
// way out of Run with reads in flight leads through Drain or FinalWait.
class UsbFrameReader {
 public:
  UsbFrameReader(CUsb* u, win::Event* stop, uint32_t timeoutMs) : u_(u), dev_(u->device_), stop_(stop) {
    // The no-packet limit applies to video mode only, as a triggered camera may be silent for
    // long. When it applies, the shorter of the two time-outs is used.
    noPacket_ = u->noPacketTimeout_ != 0 && u->triggerMode_ == 0;
    timeout_ = noPacket_ ? std::min(timeoutMs, u->noPacketTimeout_) : timeoutMs;
    slots_ = u->slotCount_;
  }

  int Run(uint8_t* frame, uint32_t frameSize) {
    const uint32_t retryLimit = uint32_t(u_->frameRetry_) * (u_->c2630_ ? 3 : 1);
    ctx_.frame = frame;
    ctx_.frameSize = frameSize;
    ctx_.blockSize = u_->blockSize_;
    ctx_.bytesTransferred = transferred_;
    Split();
    USB_LOG(LogClassVerbose, "%s: blocksize = %u, framesize = %u, timeout = %u, blocknum = %u, lastbytes = %u",
            "UsbGrabFrame", ctx_.blockSize, frameSize, timeout_, ctx_.blockCount, ctx_.lastBlockBytes);
    const uint32_t slow = g_cfg.SlowUsbGrab.load();
    const uint8_t ep = uint8_t(u_->bulkIn_ | 0x80);
    uint32_t frameRetries = 0;

    while (ctx_.blocksDone.load() < ctx_.blockCount) {
      // Keep every free slot busy while blocks of this frame remain unrequested.
      for (uint32_t s = 0; s < slots_ && issued_ < ctx_.blockCount; ++s) {
        if (inFlight_[s]) continue;
        win::Event* ev = u_->events_[s].get();
        ev->Reset();
        // 0xFFFFFFFF turns the delay off; other values are milliseconds before each submit.
        if (slow != 0xFFFFFFFFu) win::DefaultClock().SleepMs(slow);
        usb::UsbAsyncRead& r = reads_[s];
        r.buffer = u_->buffers_[s].get();
        r.length = ctx_.blockSize;
        r.done = ev;
        r.status = UsbStatus::Ok;
        UsbStatus st = dev_->SubmitRead(ep, r);
        if (st != UsbStatus::Ok && st != UsbStatus::Pending) return ErrorPath(usb::UsbStatusToWin32(st), 3524);
        // Set only after the submit succeeded; otherwise the wind-down would wait for a read that
        // never started.
        inFlight_[s] = true;
        ring_[issued_ % kRing] = uint8_t(s);
        ++issued_;
      }

      // The oldest read is waited for even if a later one ends first, since the position in this
      // order decides where the data goes in the frame.
      const uint32_t s = ring_[ctx_.blocksDone.load() % kRing];
      win::Event* waits[2] = {stop_, u_->events_[s].get()};
      // Without a stop event the result is mapped to the same values as WaitAny: 1 for the read,
      // -1 for a time-out.
      const int w = stop_ ? win::Event::WaitAny(std::span<win::Event* const>(waits, 2), timeout_)
                          : (waits[1]->Wait(timeout_) ? 1 : -1);
      if (w == 0) return Drain();
      if (w < 0) {
        USB_LOG(LogClassError, "%s: errno = %u, line = %d, blocksize = %u, framesize = %u, timeout = %u, blocknum = %u",
                "UsbGrabFrame", usb::kErrSemTimeout, 3567, ctx_.blockSize, ctx_.frameSize, timeout_, ctx_.blockCount);
        // The abort ends the queued reads before the pipe is reset. With the no-packet limit in
        // force the result is -3, otherwise the frame is just given up.
        u_->AbortPipe();
        win::DefaultClock().SleepMs(20);
        u_->ResetPipe();
        if (noPacket_) {
          u_->AbortPipe();
          return FinalWait(-3);
        }
        return Drain();
      }

      inFlight_[s] = false;
      if (reads_[s].status != UsbStatus::Ok) return ErrorPath(usb::UsbStatusToWin32(reads_[s].status), 3599);
      // A good read refills the budget that ErrorPath uses up over several frames. With 4 slots it
      // is 5, so five failures in a row cost a frame each and the sixth returns -1.
      u_->errorBudget_ = int32_t(slots_) + 1;
      transferred_[s] = reads_[s].actual;
      if (reads_[s].actual > 0) ++u_->blocksWithData_;
      if (u_->OnGrabPacket(&ctx_, s)) continue;

      ++u_->badBlocks_;
      if (frameRetries >= retryLimit) {
        USB_LOG(LogClassError, "%s: retry give up, %d >= %d", "UsbGrabFrame", int(frameRetries), int(retryLimit));
        return Drain();
      }
      ++u_->retries_;
      ++frameRetries;
      USB_LOG(LogClassDebug, "%s: retry = %d", "UsbGrabFrame", int(frameRetries));
      // The reads still in flight become the first blocks of the new attempt.
      const uint32_t done = ctx_.blocksDone.load();
      uint8_t moved[kRing];
      uint32_t k = 0;
      for (uint32_t p = done + 1; p < issued_; ++p) moved[k++] = ring_[p % kRing];
      for (uint32_t p = 0; p < k; ++p) ring_[p] = moved[p];
      issued_ = k;
      ctx_.blocksDone = 0;
      if (u_->c2630_) Calc2630(&ctx_);
    }
    // A retried C2630 plan can be shorter than the reads it inherited: settle those too.
    for (uint32_t s = 0; s < slots_; ++s)
      if (inFlight_[s]) {
        u_->AbortPipe();
        // The frame is complete, so the result is 1 unless the surplus reads fail to end in time.
        return FinalWait(1);
      }
    return 1;
  }

 private:
  void Split() {
    if (u_->c2630_) {
      Calc2630(&ctx_);
      return;
    }
    // The extra block carries the remainder: 1000000 bytes in blocks of 262144 give 4 blocks, the
    // last of 213568. For an exact multiple the last block is expected to be empty, so a read of 0
    // bytes ends the frame.
    ctx_.blockCount = ctx_.frameSize / ctx_.blockSize + 1;
    ctx_.lastBlockBytes = ctx_.frameSize % ctx_.blockSize;
  }

  // Sorts a failed read: an aborted one costs the frame, a lost device gives -2, a spent budget
  // gives -1. Otherwise the pipe is aborted and reset, and the frame is dropped.
  int ErrorPath(DWORD err, int line) {
    USB_LOG(LogClassError, "%s: errno = %u, line = %d, blocksize = %u, framesize = %u, timeout = %u, blocknum = %u",
            "UsbGrabFrame", err, line, ctx_.blockSize, ctx_.frameSize, timeout_, ctx_.blockCount);
    if (err == usb::kErrOperationAborted) return Drain();
    if (u_->IsDeviceLost(err)) {
      u_->AbortPipe();
      return FinalWait(-2);
    }
    if (u_->errorBudget_-- <= 0) {
      u_->AbortPipe();
      return FinalWait(-1);
    }
    u_->AbortPipe();
    win::DefaultClock().SleepMs(20);
    const bool gone = u_->ResetPipe();
    // A failed reset counts as a lost device only if the read failed with one of the same two
    // errors.
    if (gone && (err == usb::kErrBadCommand || err == ERROR_GEN_FAILURE)) return FinalWait(-2);
    win::DefaultClock().SleepMs(50);
    if (u_->IsDeviceLost(err)) return FinalWait(-2);
    return Drain();
  }

  // No frame: collect the reads still outstanding.
  int Drain() {
    bool first = true;
    for (;;) {
      win::Event* waits[kUsbMaxSlots + 1];
      uint32_t slotOf[kUsbMaxSlots + 1];
      uint32_t n = 0;
      if (stop_) waits[n++] = stop_;
      // The stop event, if present, takes index 0, so an index below base means stop.
      const uint32_t base = n;
      for (uint32_t s = 0; s < slots_; ++s)
        if (inFlight_[s]) {
          slotOf[n] = s;
          waits[n++] = u_->events_[s].get();
        }
      if (n == base) return 0;
      // With a time-out above 5 seconds the reads are aborted at once instead of being waited out.
      if (first && timeout_ > 5000) u_->AbortPipe();
      first = false;
      const int w = win::Event::WaitAny(std::span<win::Event* const>(waits, n), timeout_);
      if (w < 0) {
        u_->AbortPipe();
        return FinalWait(-1);
      }
      if (uint32_t(w) < base) return FinalWait(0);
      inFlight_[slotOf[w]] = false;
    }
  }

  // Waits for the outstanding reads. When they do not all end in time the result is -1,
  // and the reads still running are cancelled and waited for: their buffers and records
  // must outlive them.
  int FinalWait(int result) {
    // One deadline covers all slots together. A remaining time below zero is clamped to 0, so a
    // read that has already ended is still recognised.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(u_->finalWaitMs_);
    bool all = true;
    for (uint32_t s = 0; s < slots_; ++s) {
      if (!inFlight_[s]) continue;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!u_->events_[s]->Wait(uint32_t(std::max<int64_t>(0, left.count())))) {
        all = false;
        break;
      }
      inFlight_[s] = false;
    }
    if (all) return result;
    USB_LOG(LogClassError, "%s: reads still pending after %u ms", "UsbGrabFrame", u_->finalWaitMs_);
    for (uint32_t s = 0; s < slots_; ++s)
      if (inFlight_[s] && !u_->events_[s]->IsSet()) dev_->Cancel(reads_[s]);
    for (uint32_t s = 0; s < slots_; ++s)
      if (inFlight_[s]) {
        u_->events_[s]->Wait();
        inFlight_[s] = false;
      }
    return -1;
  }

  CUsb* u_;
  // A reference of its own keeps the device open while reads are running, even if the backend
  // drops its pointer.
  std::shared_ptr<usb::UsbDevice> dev_;
  win::Event* stop_;
  bool noPacket_ = false;
  uint32_t timeout_ = 0;
  uint32_t slots_ = 0;
  UsbGrabContext ctx_;
  usb::UsbAsyncRead reads_[kUsbMaxSlots];
  bool inFlight_[kUsbMaxSlots] = {};
  uint32_t transferred_[kUsbMaxSlots] = {};
  uint8_t ring_[kRing] = {};
  uint32_t issued_ = 0;
};

int UsbGrabFrame(CUsb* usb, uint8_t* frame, win::Event* stopEvent, uint32_t frameSize, uint32_t timeoutMs) {
  // Run uses the device, the buffers and the events without checking them and divides by the block
  // size, so they are verified here.
  if (!usb || !frame || !usb->Device() || usb->BlockSize() == 0 || usb->SlotCount() == 0) return -1;
  for (uint32_t s = 0; s < usb->SlotCount(); ++s)
    if (!usb->TransferBuffer(s) || !usb->CompletionEvent(s)) return -1;
  UsbFrameReader reader(usb, stopEvent, timeoutMs);
  const int r = reader.Run(frame, frameSize);
  if (r == 1) ++usb->frameCount_;
  return r;
}

// Returns false without advancing blocksDone, which makes the reader start the frame again. The
// range check is done in 64 bits so that block number times block size cannot wrap and let the
// copy run past the frame.
bool CUsb::OnGrabPacket(UsbGrabContext* c, uint32_t slot) {
  const uint32_t n = c->blocksDone.load();
  const uint32_t expected = n + 1 == c->blockCount ? c->lastBlockBytes : c->blockSize;
  const uint32_t got = c->bytesTransferred[slot];
  if (got != expected || uint64_t(n) * c->blockSize + expected > c->frameSize) {
    USB_LOG(LogClassError, "%s: bad, read = %u, length = %u, return = %u", "OnGrabPacket", n + 1, expected, got);
    return false;
  }
  if (expected) std::memcpy(c->frame + size_t(n) * c->blockSize, buffers_[slot].get(), expected);
  c->blocksDone.fetch_add(1);
  USB_LOG(LogClassVerbose, "%s: ok, read = %u, length = %u, return = %u", "OnGrabPacket", n + 1, expected, got);
  return true;
}

HRESULT CUsb::AbortPipe() {
  USB_LOG(LogClassDebug, "%s", "AbortPipe");
  std::shared_ptr<usb::UsbDevice> dev = device_;
  if (!dev) return E_UNEXPECTED;
  UsbStatus st = dev->AbortPipe(uint8_t(bulkIn_ | 0x80));
  return st == UsbStatus::Ok ? S_OK : HRESULT_FROM_WIN32(usb::UsbStatusToWin32(st));
}

// True means that the reset failed with an error pointing to a vanished device. False covers
// success, other errors, no device and the driver path, so it does not tell whether the reset
// worked.
bool CUsb::ResetPipe() {
  USB_LOG(LogClassError, "%s", "ResetPipe");
  std::shared_ptr<usb::UsbDevice> dev = device_;
  if (!dev) return false;
  UsbStatus st = dev->ResetPipe(uint8_t(bulkIn_ | 0x80));
  if (driverPath_ || st == UsbStatus::Ok) return false;
  const DWORD err = usb::UsbStatusToWin32(st);
  USB_LOG(LogClassError, "%s: errno = %u", "ResetPipe", err);
  return err == usb::kErrBadCommand || err == ERROR_GEN_FAILURE;
}
