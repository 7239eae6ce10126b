// The one buffer type for audio held in memory on its way to a model: decoded
// samples, model windows, 16-bit copies. It overwrites its whole allocated capacity
// with zeros before the memory is released, so no speech lingers in freed pages.
#pragma once

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace orvane::speakers::diarize {

template <class T>
class WipedBuffer {
 public:
  WipedBuffer() = default;
  explicit WipedBuffer(std::size_t size) : data_(size) {}
  explicit WipedBuffer(std::vector<T> data) : data_(std::move(data)) {}
  WipedBuffer(WipedBuffer&& other) noexcept : data_(std::exchange(other.data_, {})) {}
  WipedBuffer& operator=(WipedBuffer&& other) noexcept {
    if (this != &other) {
      wipe();
      data_ = std::exchange(other.data_, {});
    }
    return *this;
  }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  ~WipedBuffer() { wipe(); }

  // Growing would move the samples and free the old block unwiped: reserve first.
  void reserve(std::size_t n) {
    if (n <= data_.capacity()) return;
    std::vector<T> bigger;
    bigger.reserve(n);
    bigger.assign(data_.begin(), data_.end());
    wipe();
    data_ = std::move(bigger);
  }
  void push_back(T v) {
    if (data_.size() == data_.capacity()) reserve(data_.empty() ? 4096 : data_.capacity() * 2);
    data_.push_back(v);
  }
  void append(const T* first, const T* last) {
    const std::size_t n = data_.size() + static_cast<std::size_t>(last - first);
    if (n > data_.capacity()) reserve(std::max<std::size_t>({n, data_.capacity() * 2, 4096}));
    data_.insert(data_.end(), first, last);
  }
  // Zeros every byte of the capacity and empties the buffer, keeping the block.
  void wipe() {
    if (data_.capacity() > 0) explicit_bzero(static_cast<void*>(data_.data()), data_.capacity() * sizeof(T));
    data_.clear();
  }
  void resize(std::size_t n) {
    reserve(n);
    data_.resize(n);
  }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }
  std::size_t capacity() const { return data_.capacity(); }
  bool empty() const { return data_.empty(); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_.data(); }
  T* end() { return data_.data() + data_.size(); }
  const T* begin() const { return data_.data(); }
  const T* end() const { return data_.data() + data_.size(); }

 private:
  std::vector<T> data_;
};

}  // namespace orvane::speakers::diarize
