// A heap block with a chosen alignment (the pipeline's working blocks are 256-byte aligned).
// Allocated once, sized for the model's largest frame, reused by every frame.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  AlignedBuffer(AlignedBuffer&& o) noexcept { swap(o); }
  AlignedBuffer& operator=(AlignedBuffer&& o) noexcept {
    AlignedBuffer t(std::move(o));
    swap(t);
    return *this;
  }
  ~AlignedBuffer() { std::free(p_); }

  // Returns false (and keeps nothing) when the allocation fails.
  bool Allocate(size_t bytes, size_t alignment = 256) {
    Reset();
    if (bytes == 0) return true;
    size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    p_ = std::aligned_alloc(alignment, rounded);
    if (!p_) return false;
    size_ = bytes;
    return true;
  }
  void Reset() {
    std::free(p_);
    p_ = nullptr;
    size_ = 0;
  }
  void* data() const { return p_; }
  template <typename T>
  T* as() const { return static_cast<T*>(p_); }
  size_t size() const { return size_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void swap(AlignedBuffer& o) {
    std::swap(p_, o.p_);
    std::swap(size_, o.size_);
  }
  void* p_ = nullptr;
  size_t size_ = 0;
};
