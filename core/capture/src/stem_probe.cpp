// The stem probe: a bounded header walk, encoding detection, the level scan, and the
// guarded in-place header repair.
#include "orvane/capture/stem_probe.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/seam.hpp"

namespace orvane::capture::stem_probe {
namespace {

constexpr std::uint64_t max_headers = 1024;
constexpr std::uint64_t max_scan_offset = 16'777'216;
constexpr std::size_t block = 64 * 1024;
constexpr unsigned char pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
constexpr unsigned char float_guid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

struct EncodingRow {
  std::uint16_t tag;
  std::uint16_t bits;
  std::uint16_t bytes;
};
constexpr EncodingRow rows[] = {{1, 8, 1}, {1, 16, 2}, {1, 24, 3}, {1, 32, 4}, {3, 32, 4}};
const EncodingRow& row_of(SampleEncoding e) { return rows[static_cast<int>(e)]; }

std::string os_error() { return std::strerror(errno); }
std::string p(const std::filesystem::path& path) { return path.string(); }

std::uint16_t u16(const unsigned char* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
std::uint32_t u32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
std::uint64_t u64(const unsigned char* b) { return u32(b) | (static_cast<std::uint64_t>(u32(b + 4)) << 32); }

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* at = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

StemProbe invalid(std::string reason) { return StemProbe{StemStateKind::Invalid, std::move(reason), 0, false, false}; }
HeaderScan invalid_scan(std::string reason) { return HeaderScan{StemStateKind::Invalid, std::move(reason), {}}; }

std::string printable(const unsigned char* id) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += (id[i] >= 0x20 && id[i] < 0x7f) ? static_cast<char>(id[i]) : '?';
  return out;
}

SampleEncoding declared_encoding(std::uint16_t tag, std::uint16_t bits) {
  if (tag == 3) return SampleEncoding::F32;
  switch (bits) {
    case 8: return SampleEncoding::U8;
    case 16: return SampleEncoding::I16;
    case 24: return SampleEncoding::I24;
    default: return SampleEncoding::I32;
  }
}

bool float_verdict(const FloatScan& s) {
  if (s.scanned < 4096 || s.plausible * 1000 < s.scanned * 999 || s.audible < 64 || s.peak <= 0.001f) return false;
  return static_cast<float>(std::sqrt(s.sum_squares / static_cast<double>(s.plausible))) <= 2.0f;
}

double sample_value(const unsigned char* b, SampleEncoding e) {
  switch (e) {
    case SampleEncoding::U8: return (static_cast<double>(b[0]) - 128.0) / 128.0;
    case SampleEncoding::I16: return static_cast<std::int16_t>(u16(b)) / 32768.0;
    case SampleEncoding::I24: {
      std::int32_t v = b[0] | (b[1] << 8) | (b[2] << 16);
      if (v & 0x800000) v |= ~0xFFFFFF;
      return v / 8388608.0;
    }
    case SampleEncoding::I32: return static_cast<std::int32_t>(u32(b)) / 2147483648.0;
    case SampleEncoding::F32: {
      float f;
      std::memcpy(&f, b, 4);
      return f;
    }
  }
  return 0;
}

}  // namespace

std::string stem_state_label(const StemProbe& probe) {
  switch (probe.state) {
    case StemStateKind::Missing: return "missing";
    case StemStateKind::Empty: return "empty";
    case StemStateKind::Invalid: return probe.reason.empty() ? "invalid" : "invalid (" + probe.reason + ")";
    case StemStateKind::DigitallySilent: return "digitally silent";
    case StemStateKind::BelowSpeechFloor: return "below the speech floor";
    case StemStateKind::Usable: return "usable";
  }
  return "invalid";
}

bool is_consistent_pcm_format(std::uint32_t rate, std::uint32_t byte_rate, std::uint16_t tag, std::uint16_t channels,
                              std::uint16_t block_align, std::uint16_t bits) {
  if (channels < 1 || channels > 32 || rate == 0) return false;
  if (tag == 3 && bits != 32) return false;
  if (tag == 1 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (tag != 1 && tag != 3) return false;
  const std::uint32_t bytes = bits / 8u;
  if (static_cast<std::uint16_t>(channels * bytes) != block_align || channels * bytes > 0xFFFF) return false;
  const std::uint64_t product = static_cast<std::uint64_t>(rate) * block_align;
  return product <= 0xFFFFFFFFull && product == byte_rate;
}

// The bounded header walk: at most 1,024 chunk headers at offsets up to 16 MiB, the
// sizes of an RF64/BW64 file taken from its ds64 chunk. It only reads.
static std::expected<HeaderScan, std::string> scan_header_text(int fd, const std::filesystem::path& path,
                                                               const struct stat& st) {
  // A stem unlinked since it was opened is gone, whatever its bytes say.
  if (st.st_nlink == 0) return HeaderScan{};
  StemLayout layout;
  layout.file_length = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t length = layout.file_length;
  if (length < 12) return invalid_scan("file is shorter than a RIFF header");
  unsigned char head[12];
  if (!read_at(fd, head, 12, 0)) return std::unexpected(fmt::format("could not read {}: {}", p(path), os_error()));
  if (std::memcmp(head, "RIFF", 4) == 0) {
    layout.wide = false;
  } else if (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0) {
    layout.wide = true;
  } else {
    return invalid_scan("missing RIFF/WAVE signature");
  }
  if (std::memcmp(head + 8, "WAVE", 4) != 0) return invalid_scan("missing RIFF/WAVE signature");
  layout.riff_size_field = u32(head + 4);
  if (length < 20) return invalid_scan("no data chunk follows the fmt chunk");

  bool fmt_seen = false;
  bool ds64_seen = false;
  std::uint64_t ds64_data = 0;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> table;
  std::uint64_t offset = 12;
  std::uint64_t headers = 0;
  while (true) {
    if (headers >= max_headers || offset > max_scan_offset) return invalid_scan("WAV header exceeds the bounded chunk scan");
    unsigned char chunk[8];
    if (!read_at(fd, chunk, 8, offset)) {
      return std::unexpected(fmt::format("could not read chunk in {}: {}", p(path), os_error()));
    }
    ++headers;
    std::uint64_t size = u32(chunk + 4);
    const bool is_ds64 = std::memcmp(chunk, "ds64", 4) == 0;
    if (layout.wide && offset == 12 && !is_ds64) return invalid_scan("RF64/BW64 requires ds64 as its first chunk");
    if (layout.wide && is_ds64) {
      if (ds64_seen || size < 28 || offset + 8 + size > length) return invalid_scan("invalid or duplicate ds64 chunk");
      unsigned char body[28];
      if (!read_at(fd, body, 28, offset + 8)) return std::unexpected(os_error());
      ds64_seen = true;
      const std::uint64_t riff64 = u64(body);
      ds64_data = u64(body + 8);
      const std::uint32_t entries = u32(body + 24);
      if (entries > 1024 || size < 28 + 12ull * entries || riff64 > UINT64_MAX - 8 || riff64 + 8 != length ||
          layout.riff_size_field != 0xFFFFFFFFu) {
        return invalid_scan("ds64 sizes do not match the finalized file");
      }
      for (std::uint32_t i = 0; i < entries; ++i) {
        unsigned char entry[12];
        if (!read_at(fd, entry, 12, offset + 8 + 28 + 12ull * i)) return std::unexpected(os_error());
        table.emplace_back(u32(entry), u64(entry + 4));
      }
    } else if (layout.wide && size == 0xFFFFFFFFu) {
      if (!ds64_seen) return std::unexpected(std::string("missing ds64 size for a sentinel chunk"));
      if (std::memcmp(chunk, "data", 4) == 0) {
        size = ds64_data;
      } else {
        auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == u32(chunk); });
        if (it == table.end()) return std::unexpected(std::string("missing ds64 size for a sentinel chunk"));
        size = it->second;
        table.erase(it);
      }
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !fmt_seen) {
      if (offset + 24 > length || size < 16) return invalid_scan("fmt chunk is missing its required 16-byte body");
      unsigned char body[16];
      if (!read_at(fd, body, 16, offset + 8)) {
        return std::unexpected(fmt::format("could not read fmt chunk in {}: {}", p(path), os_error()));
      }
      layout.fmt_body_offset = offset + 8;
      layout.format_tag = u16(body);
      layout.channels = u16(body + 2);
      layout.sample_rate = u32(body + 4);
      layout.byte_rate = u32(body + 8);
      layout.block_align = u16(body + 12);
      layout.bits_per_sample = u16(body + 14);
      if (layout.format_tag == 0xFFFE) {
        if (offset + 48 > length || size < 40) return invalid_scan("extensible fmt chunk is shorter than 40 bytes");
        unsigned char ext[24];
        if (!read_at(fd, ext, 24, offset + 24)) {
          return std::unexpected(fmt::format("could not read extensible fmt chunk in {}: {}", p(path), os_error()));
        }
        if (u16(ext) != 22) return invalid_scan("extensible fmt chunk has an invalid extension size");
        layout.extensible = true;
        layout.subformat_offset = offset + 32;
        if (std::memcmp(ext + 8, pcm_guid, 16) == 0) {
          layout.format_tag = 1;
        } else if (std::memcmp(ext + 8, float_guid, 16) == 0) {
          layout.format_tag = 3;
        } else {
          return invalid_scan("extensible fmt chunk has an unsupported PCM subformat");
        }
        if (u16(ext + 2) != 0) layout.bits_per_sample = u16(ext + 2);
      }
      if (!is_consistent_pcm_format(layout.sample_rate, layout.byte_rate, layout.format_tag, layout.channels,
                                    layout.block_align, layout.bits_per_sample)) {
        return invalid_scan("fmt chunk has unsupported or internally inconsistent PCM fields");
      }
      fmt_seen = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!fmt_seen) return invalid_scan("data chunk appears before a valid fmt chunk");
      layout.data_size_field_offset = offset + 4;
      layout.data_offset = offset + 8;
      layout.data_size_field = u32(chunk + 4);
      if (layout.wide) {
        if (layout.data_offset + size + (size % 2) > length) return invalid_scan("ds64 data extends beyond EOF");
        layout.data_size = size;
      } else {
        const bool trusted = size != 0 && layout.data_offset + size <= length &&
                             static_cast<std::uint64_t>(layout.riff_size_field) + 8 == length;
        layout.data_size = trusted ? size : (length > layout.data_offset ? length - layout.data_offset : 0);
      }
      break;
    }
    if (size > UINT64_MAX - 1) return std::unexpected(fmt::format("chunk size overflow in {}", p(path)));
    const std::uint64_t padded = size + (size % 2);
    if (offset > UINT64_MAX - 8 - padded) return invalid_scan("chunk offset overflow");
    const std::uint64_t next = offset + 8 + padded;
    if (next > length) return invalid_scan(printable(chunk) + " chunk extends beyond EOF");
    if (next + 8 > length) return invalid_scan("no data chunk follows the fmt chunk");
    offset = next;
  }
  HeaderScan scan;
  scan.state = StemStateKind::Usable;
  scan.layout = layout;
  return scan;
}

// The public functions below wrap these in StemError; the sentences are built here.
static std::expected<FloatScan, std::string> scan_float_payload_text(const std::filesystem::path& path,
                                                                     std::uint64_t offset, std::uint64_t size) {
  base::util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(fmt::format("could not open {}: {}", p(path), os_error()));
  FloatScan scan;
  std::vector<unsigned char> buffer(block);
  std::uint64_t at = 0;
  while (size - at >= 4) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, (size - at) / 4 * 4));
    if (!read_at(fd.get(), buffer.data(), n, offset + at)) {
      return std::unexpected(fmt::format("could not read payload from {}: {}", p(path), os_error()));
    }
    at += n;
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
      float f;
      std::memcpy(&f, buffer.data() + i, 4);
      ++scan.scanned;
      if (std::isfinite(f) && std::fabs(f) <= 8.0f) {
        ++scan.plausible;
        scan.sum_squares += static_cast<double>(f) * f;
        scan.peak = std::max(scan.peak, std::fabs(f));
        if (std::fabs(f) > 0.000001f) ++scan.audible;
      }
    }
    if (scan.scanned >= 4096 && (float_verdict(scan) || scan.plausible * 100 < scan.scanned * 95)) break;
  }
  return scan;
}

static std::expected<int, std::string> classify_signal_level_text(const std::filesystem::path& path,
                                                                  const StemLayout& layout, SampleEncoding encoding) {
  const std::size_t bytes = row_of(encoding).bytes;
  const std::size_t frame = layout.channels * bytes;
  if (frame == 0 || layout.data_size < frame) return 2;
  base::util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(fmt::format("could not open {}: {}", p(path), os_error()));
  std::vector<unsigned char> buffer(block / frame * frame);
  const std::uint64_t total = layout.data_size / frame * frame;
  bool nonzero = false;
  double sum = 0;
  std::uint64_t count = 0;
  for (std::uint64_t at = 0; at < total;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - at));
    if (!read_at(fd.get(), buffer.data(), n, layout.data_offset + at)) {
      return std::unexpected(fmt::format("could not read payload from {}: {}", p(path), os_error()));
    }
    at += n;
    for (std::size_t f = 0; f < n; f += frame) {
      double mono = 0;
      for (std::size_t c = 0; c < layout.channels; ++c) {
        const double v = sample_value(buffer.data() + f + c * bytes, encoding);
        if (v != 0) nonzero = true;
        mono += v;
      }
      mono /= layout.channels;
      if (!std::isfinite(mono)) continue;
      sum += mono * mono;
      if (++count == layout.sample_rate) {
        if (static_cast<float>(std::sqrt(sum / static_cast<double>(count))) > 0.001f) return 0;
        count = 0;
        sum = 0;
      }
    }
  }
  if (count > 0 && static_cast<float>(std::sqrt(sum / static_cast<double>(count))) > 0.001f) return 0;
  return nonzero ? 1 : 2;
}

static std::expected<void, std::string> repair_stem_header_text(const std::filesystem::path& path,
                                                                const StemLayout& layout, std::uint32_t riff_size,
                                                                std::uint64_t data_size, SampleEncoding encoding,
                                                                bool encoding_changes);

static std::expected<StemProbe, std::string> probe_stem_file_text(const std::filesystem::path& path) {
  base::util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return StemProbe{};
    return std::unexpected(fmt::format("could not open {}: {}", p(path), os_error()));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fmt::format("could not stat {}: {}", p(path), os_error()));
  auto scanned = scan_header_text(fd.get(), path, st);
  if (!scanned) return std::unexpected(scanned.error());
  if (scanned->state == StemStateKind::Missing) return StemProbe{};
  if (scanned->state == StemStateKind::Invalid) return invalid(std::move(scanned->reason));
  const StemLayout& layout = scanned->layout;
  const std::uint64_t length = layout.file_length;

  if (layout.wide) {
    return std::unexpected(fmt::format("{} uses RF64/BW64; preserve the original and run pellum recover-stem with a new "
                                       "output directory before processing",
                                       p(path)));
  }
  if (layout.data_size == 0) return StemProbe{StemStateKind::Empty, "", 0, false, false};

  // The size limits come before the payload scans: a stem past 4 GiB is refused without
  // reading gigabytes first.
  if (length < 8 || length - 8 > 0xFFFFFFFFull) {
    return std::unexpected(fmt::format("{} is too large for a standard RIFF/WAVE header; run pellum recover-stem with a "
                                       "new output directory to recover bounded WAV chunks",
                                       p(path)));
  }
  if (layout.data_size >= (1ull << 32)) {
    return std::unexpected(fmt::format("{} has a data payload too large for a standard RIFF/WAVE header; run pellum "
                                       "recover-stem with a new output directory to recover bounded WAV chunks",
                                       p(path)));
  }
  const auto declared = declared_encoding(layout.format_tag, layout.bits_per_sample);
  auto actual = declared;
  if (declared == SampleEncoding::F32) {
    auto scan = scan_float_payload_text(path, layout.data_offset, layout.data_size);
    if (!scan) return std::unexpected(scan.error());
    if (scan->scanned >= 4096 && scan->plausible * 100 < scan->scanned * 95 &&
        layout.data_size % (2ull * layout.channels) == 0) {
      auto level = classify_signal_level_text(path, layout, SampleEncoding::I16);
      if (!level) return std::unexpected(level.error());
      if (*level == 0) actual = SampleEncoding::I16;
    } else if (scan->scanned > 0 && scan->plausible == 0) {
      return std::unexpected(fmt::format("{} payload cannot be decoded as the declared float32 format", p(path)));
    }
  } else if ((declared == SampleEncoding::I16 || declared == SampleEncoding::I32) &&
             layout.data_size % (4ull * layout.channels) == 0) {
    auto scan = scan_float_payload_text(path, layout.data_offset, layout.data_size);
    if (!scan) return std::unexpected(scan.error());
    if (float_verdict(*scan)) actual = SampleEncoding::F32;
  }

  const bool changes = actual != declared;
  const bool consistent = layout.riff_size_field == length - 8 && layout.data_size_field == layout.data_size && !changes;
  if (!consistent) {
    if (auto repaired = repair_stem_header_text(path, layout, static_cast<std::uint32_t>(length - 8), layout.data_size,
                                           actual, changes);
        !repaired) {
      return std::unexpected(repaired.error());
    }
  }
  auto level = classify_signal_level_text(path, layout, actual);
  if (!level) return std::unexpected(level.error());
  const std::uint64_t frames = layout.data_size / (layout.channels * row_of(actual).bytes);
  StemProbe probe;
  probe.state = *level == 0 ? StemStateKind::Usable : *level == 1 ? StemStateKind::BelowSpeechFloor
                                                                   : StemStateKind::DigitallySilent;
  probe.duration_secs = static_cast<double>(frames) / layout.sample_rate;
  probe.header_repaired = !consistent;
  probe.format_repaired = changes;
  return probe;
}

static std::expected<void, std::string> repair_stem_header_text(const std::filesystem::path& path,
                                                                const StemLayout& layout, std::uint32_t riff_size,
                                                                std::uint64_t data_size, SampleEncoding encoding,
                                                                bool encoding_changes) {
  base::util::Seam<StemProbeSeam>::reach("repair.before_lock");
  base::util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(fmt::format("could not open {} for header repair: {}", p(path), os_error()));
  if (!base::util::try_lock(fd.get(), base::util::LockKind::exclusive).value_or(false)) {
    return std::unexpected(fmt::format("could not lock {} for header repair: {}", p(path), os_error()));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(fmt::format("could not stat locked stem {}: {}", p(path), os_error()));
  }
  if (static_cast<std::uint64_t>(st.st_size) != layout.file_length) {
    return std::unexpected(
        fmt::format("{} changed while it was being probed; refusing to repair an active or unstable stem", p(path)));
  }
  const auto& row = row_of(encoding);
  const std::uint64_t align = static_cast<std::uint64_t>(layout.channels) * row.bytes;
  const std::uint64_t byte_rate = layout.sample_rate * align;
  if (align > 0xFFFF || byte_rate > 0xFFFFFFFFull) {
    return std::unexpected(fmt::format("repaired fmt fields overflow for {}", p(path)));
  }
  struct Patch {
    std::uint64_t offset;
    std::vector<unsigned char> bytes;
  };
  auto le = [](std::uint64_t v, int n) {
    std::vector<unsigned char> b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
    return b;
  };
  std::vector<Patch> patches = {{4, le(riff_size, 4)}, {layout.data_size_field_offset, le(data_size, 4)}};
  if (encoding_changes) {
    if (layout.extensible) {
      const auto* guid = encoding == SampleEncoding::F32 ? float_guid : pcm_guid;
      patches.push_back({layout.subformat_offset, std::vector<unsigned char>(guid, guid + 16)});
      patches.push_back({layout.fmt_body_offset + 18, le(row.bits, 2)});
    } else {
      patches.push_back({layout.fmt_body_offset, le(row.tag, 2)});
    }
    patches.push_back({layout.fmt_body_offset + 8, le(byte_rate, 4)});
    patches.push_back({layout.fmt_body_offset + 12, le(align, 2)});
    patches.push_back({layout.fmt_body_offset + 14, le(row.bits, 2)});
  }
  std::vector<std::vector<unsigned char>> saved;
  for (const auto& patch : patches) {
    std::vector<unsigned char> original(patch.bytes.size());
    if (!read_at(fd.get(), original.data(), original.size(), patch.offset)) {
      return std::unexpected(fmt::format("could not verify original header bytes in {}: {}", p(path), os_error()));
    }
    saved.push_back(std::move(original));
  }
  if (u32(saved[0].data()) != layout.riff_size_field || u32(saved[1].data()) != layout.data_size_field) {
    return std::unexpected(
        fmt::format("{} header changed while it was being probed; refusing to overwrite newer header fields", p(path)));
  }
  if (::fchmod(fd.get(), 0600) != 0) {
    return std::unexpected(
        fmt::format("could not preserve 0600 permissions on {} during header repair: {}", p(path), os_error()));
  }
  auto write_all_patches = [&](const std::vector<std::vector<unsigned char>>* bytes) -> std::expected<void, std::string> {
    for (std::size_t i = 0; i < patches.size(); ++i) {
      const auto& b = bytes ? (*bytes)[i] : patches[i].bytes;
      if (::pwrite(fd.get(), b.data(), b.size(), static_cast<off_t>(patches[i].offset)) !=
          static_cast<ssize_t>(b.size())) {
        return std::unexpected(os_error());
      }
    }
    while (::fsync(fd.get()) != 0) {
      if (errno != EINTR) return std::unexpected(os_error());
    }
    return {};
  };
  auto result = write_all_patches(nullptr);
  if (result) {
    SF_INFO info{};
    SNDFILE* check = sf_open(path.c_str(), SFM_READ, &info);
    if (check == nullptr) {
      result = std::unexpected(fmt::format("repaired WAV did not pass decoder validation: {}", sf_strerror(nullptr)));
    } else {
      sf_close(check);
    }
  }
  if (result) return {};
  if (auto restored = write_all_patches(&saved); !restored) {
    return std::unexpected(fmt::format("could not repair {} header ({}) and could not restore its original header ({}); "
                                       "audio payload bytes were not touched",
                                       p(path), result.error(), restored.error()));
  }
  return std::unexpected(fmt::format("could not repair {} header; original header was restored: {}", p(path),
                                     result.error()));
}

namespace {

template <class T>
std::expected<T, StemError> lift(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(StemError::Failed{std::move(r.error())});
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

}  // namespace

std::expected<HeaderScan, StemError> scan_stem_header(int fd, const std::filesystem::path& path) {
  struct stat st{};
  if (::fstat(fd, &st) != 0)
    return std::unexpected(StemError::Failed{fmt::format("could not stat {}: {}", p(path), os_error())});
  return lift(scan_header_text(fd, path, st));
}

std::expected<StemProbe, StemError> probe_stem_file(const std::filesystem::path& path) {
  return lift(probe_stem_file_text(path));
}

std::expected<void, StemError> repair_stem_header(const std::filesystem::path& path, const StemLayout& layout,
                                                  std::uint32_t riff_size, std::uint64_t data_size,
                                                  SampleEncoding encoding, bool encoding_changes) {
  return lift(repair_stem_header_text(path, layout, riff_size, data_size, encoding, encoding_changes));
}

std::expected<FloatScan, StemError> scan_float_payload(const std::filesystem::path& path, std::uint64_t offset,
                                                       std::uint64_t size) {
  return lift(scan_float_payload_text(path, offset, size));
}

std::expected<int, StemError> classify_signal_level(const std::filesystem::path& path, const StemLayout& layout,
                                                    SampleEncoding encoding) {
  return lift(classify_signal_level_text(path, layout, encoding));
}

}  // namespace orvane::capture::stem_probe
