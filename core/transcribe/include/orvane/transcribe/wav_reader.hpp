// A streaming RIFF/WAVE reader for audio that arrives forward-only (sealed private
// audio cannot seek), used for files on disk too so both read by the same rules.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "orvane/base/io_error.hpp"

namespace orvane::transcribe::wav {

// Fills the front of the buffer; 0 at the end.
using ReadFn = std::function<std::expected<std::size_t, IoError>(std::span<std::byte>)>;

struct Format {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  bool is_float = false;
  std::uint64_t data_bytes = 0;  // declared
};

struct HeaderError {
  enum class Kind { NotWave, EndedEarly, Other } kind;
  std::string message;
};

class Reader {
 public:
  explicit Reader(ReadFn read, std::optional<std::uint64_t> total_size = std::nullopt)
      : read_(std::move(read)), total_size_(total_size) {}
  // The buffer held private audio.
  ~Reader() { std::fill(buffer_.begin(), buffer_.end(), std::byte{0}); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  std::expected<Format, HeaderError> open();
  // The next sample as a float in [-1, 1]; nothing at the end of the data.
  std::expected<std::optional<float>, IoError> next();
  // Up to out.size() samples, as next() would give them one by one, in one pass over
  // the buffer; fewer only at the end of the data, 0 there. Only whole samples are given:
  // what the data holds past its last one is dropped. A file that ends before the
  // samples its header declares fails once those before the end are read.
  std::expected<std::size_t, IoError> read(std::span<float> out);
  // Bytes of the data chunk's whole samples not yet read.
  std::uint64_t remaining() const { return remaining_; }

 private:
  std::expected<void, IoError> fill(std::size_t need);
  std::expected<std::size_t, HeaderError> header_bytes(void* out, std::size_t n);

  ReadFn read_;
  std::optional<std::uint64_t> total_size_;
  Format format_{};
  std::uint64_t remaining_ = 0;
  std::uint64_t consumed_ = 0;
  std::vector<std::byte> buffer_;
  std::size_t pos_ = 0;
  // A failure met after some samples of a read: those are returned first, it next.
  std::optional<IoError> pending_;
};

}  // namespace orvane::transcribe::wav
