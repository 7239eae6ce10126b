#include "orvane/transcribe/wav_reader.hpp"

#include <algorithm>
#include <cstring>

namespace orvane::transcribe::wav {

namespace {

constexpr std::size_t block = 65'536;
constexpr std::uint16_t format_pcm = 1;
constexpr std::uint16_t format_float = 3;
constexpr std::uint16_t format_extensible = 0xFFFE;
// Streaming writers put this in the size field until they know the length.
constexpr std::uint32_t unknown_length = 0xFFFFFFFF;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

HeaderError other(std::string message) { return {HeaderError::Kind::Other, std::move(message)}; }

}  // namespace

std::expected<std::size_t, HeaderError> Reader::header_bytes(void* out, std::size_t n) {
  if (auto filled = fill(n); !filled) return std::unexpected(other(filled.error().text()));
  const std::size_t got = std::min(n, buffer_.size() - pos_);
  // An empty chunk asks for nothing, and its buffer may be null: memcpy must not see it.
  if (got > 0) std::memcpy(out, buffer_.data() + pos_, got);
  pos_ += got;
  consumed_ += got;
  return got;
}

std::expected<Format, HeaderError> Reader::open() {
  unsigned char riff[12];
  auto got = header_bytes(riff, sizeof riff);
  if (!got) return std::unexpected(got.error());
  if (*got < sizeof riff) return std::unexpected(HeaderError{HeaderError::Kind::EndedEarly, "WAV header ended early"});
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return std::unexpected(HeaderError{HeaderError::Kind::NotWave, "not a RIFF/WAVE file"});
  bool have_format = false;
  std::uint16_t tag = 0;
  for (;;) {
    unsigned char chunk[8];
    got = header_bytes(chunk, sizeof chunk);
    if (!got) return std::unexpected(got.error());
    if (*got < sizeof chunk) return std::unexpected(HeaderError{HeaderError::Kind::EndedEarly, "WAV has no data chunk"});
    const std::uint32_t size = u32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return std::unexpected(other("WAV data chunk comes before its format chunk"));
      format_.data_bytes = size;
      break;
    }
    std::vector<unsigned char> body(std::min<std::uint32_t>(size, 4096));
    got = header_bytes(body.data(), body.size());
    if (!got) return std::unexpected(got.error());
    if (*got < body.size()) return std::unexpected(HeaderError{HeaderError::Kind::EndedEarly, "WAV chunk ended early"});
    std::uint64_t skip = static_cast<std::uint64_t>(size) - body.size() + (size & 1);
    while (skip > 0) {
      unsigned char sink[4096];
      got = header_bytes(sink, static_cast<std::size_t>(std::min<std::uint64_t>(skip, sizeof sink)));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return std::unexpected(HeaderError{HeaderError::Kind::EndedEarly, "WAV chunk ended early"});
      skip -= *got;
    }
    if (std::memcmp(chunk, "fmt ", 4) != 0) continue;
    if (body.size() < 16) return std::unexpected(other("WAV format chunk is too short"));
    tag = u16(body.data());
    format_.channels = u16(body.data() + 2);
    format_.sample_rate = u32(body.data() + 4);
    format_.bits = u16(body.data() + 14);
    if (tag == format_extensible) {
      if (body.size() < 26) return std::unexpected(other("WAV extensible format chunk is too short"));
      tag = u16(body.data() + 24);
    }
    have_format = true;
  }
  if (tag != format_pcm && tag != format_float) return std::unexpected(other("unsupported WAV sample format"));
  if (format_.channels == 0) return std::unexpected(other("the WAV file has no channels"));
  if (format_.sample_rate == 0) return std::unexpected(other("the WAV file's sample rate is 0"));
  // A sample wider than 64 bits cannot be sign-extended into one integer or scaled.
  if (format_.bits == 0 || format_.bits % 8 != 0 || format_.bits > 64)
    return std::unexpected(other("unsupported WAV bit depth"));
  format_.is_float = tag == format_float;
  if (format_.is_float && format_.bits != 32) return std::unexpected(other("unsupported WAV float sample width"));
  // A file whose data outgrew the 32-bit size field: its sizes cannot be trusted.
  if (total_size_ && *total_size_ > consumed_ && *total_size_ - consumed_ >= (std::uint64_t{1} << 32))
    return std::unexpected(other("WAV data is larger than its 32-bit header can describe"));
  // Whole samples only: a byte or more past the last one is half a sample, no audio.
  const std::uint64_t width = format_.bits / 8;
  remaining_ = format_.data_bytes == unknown_length ? UINT64_MAX : format_.data_bytes - format_.data_bytes % width;
  return format_;
}

std::expected<void, IoError> Reader::fill(std::size_t need) {
  if (buffer_.size() - pos_ >= need) return {};
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ = 0;
  while (buffer_.size() < need) {
    const std::size_t old = buffer_.size();
    buffer_.resize(old + block);
    auto got = read_(std::span(buffer_.data() + old, block));
    if (!got) {
      buffer_.resize(old);
      return std::unexpected(got.error());
    }
    buffer_.resize(old + *got);
    if (*got == 0) break;
  }
  return {};
}

namespace {

// One little-endian sample of `format` at p as a float in [-1, 1].
float decode_sample(const unsigned char* p, const Format& format) {
  const std::size_t width = format.bits / 8;
  if (format.is_float) {
    float f;
    std::uint32_t bits = u32(p);
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  if (width == 1) return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
  // Sign-extended from the top byte.
  std::int64_t v = static_cast<std::int8_t>(p[width - 1]);
  for (std::size_t i = width - 1; i-- > 0;) v = (v << 8) | p[i];
  return static_cast<float>(static_cast<double>(v) / static_cast<double>(std::uint64_t{1} << (format.bits - 1)));
}

}  // namespace

std::expected<std::optional<float>, IoError> Reader::next() {
  float sample = 0.0f;
  auto got = read(std::span(&sample, 1));
  if (!got) return std::unexpected(got.error());
  if (*got == 0) return std::nullopt;
  return sample;
}

std::expected<std::size_t, IoError> Reader::read(std::span<float> out) {
  const std::size_t width = format_.bits / 8;
  if (pending_) return std::unexpected(*pending_);
  std::size_t n = 0;
  const auto fail = [&](IoError error) -> std::expected<std::size_t, IoError> {
    if (n == 0) return std::unexpected(std::move(error));
    pending_ = std::move(error);
    return n;
  };
  while (n < out.size() && remaining_ != 0) {
    if (auto filled = fill(width); !filled) return fail(filled.error());
    const std::size_t have = buffer_.size() - pos_;
    if (have < width) {
      // Without a declared size the data ends with the file, half a last sample with it.
      if (format_.data_bytes == unknown_length) break;
      return fail(IoError(IoErrorKind::UnexpectedEof, "WAV data ended before its declared size"));
    }
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>({have / width, out.size() - n, remaining_ / width}));
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + pos_);
    if (!format_.is_float && width == 2) {
      // 16-bit PCM, most recordings: the same values as `decode_sample`'s (v / 2^15 is
      // exact), without its general loop.
      for (std::size_t i = 0; i < count; ++i, p += 2) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
        out[n + i] = static_cast<float>(v) * (1.0f / 32768.0f);
      }
    } else {
      for (std::size_t i = 0; i < count; ++i, p += width) out[n + i] = decode_sample(p, format_);
    }
    n += count;
    pos_ += count * width;
    const std::uint64_t used = std::uint64_t{count} * width;
    remaining_ = remaining_ >= used ? remaining_ - used : 0;
  }
  return n;
}

}  // namespace orvane::transcribe::wav
