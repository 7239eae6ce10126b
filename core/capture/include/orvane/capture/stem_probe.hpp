// Probing a per-source stem before processing: whether it can be used, how long it
// is, and mending a recoverable header in place (sizes never finalised, float samples
// under a PCM header or the reverse) without touching a payload byte. The bounded
// header walk is shared with stem recovery (stem_recovery.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::capture::stem_probe {

enum class StemStateKind { Missing, Empty, Invalid, DigitallySilent, BelowSpeechFloor, Usable };

struct StemProbe {
  StemStateKind state = StemStateKind::Missing;
  std::string reason;  // Invalid only
  double duration_secs = 0;
  bool header_repaired = false;
  bool format_repaired = false;
};

std::string stem_state_label(const StemProbe& probe);

enum class SampleEncoding { U8, I16, I24, I32, F32 };

struct StemLayout {
  bool extensible = false;
  std::uint64_t subformat_offset = 0;
  std::uint64_t file_length = 0;
  std::uint64_t fmt_body_offset = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t data_size_field_offset = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;
  std::uint32_t riff_size_field = 0;
  std::uint32_t data_size_field = 0;
  bool wide = false;
};

struct FloatScan {
  std::uint64_t scanned = 0;
  std::uint64_t plausible = 0;
  std::uint64_t audible = 0;
  double sum_squares = 0;
  float peak = 0;
};

// Why a stem could not be probed or mended: the sentence names the file and, where
// the operating system refused, its description.
struct StemError {
  struct Failed { std::string message; };
  using Variant = std::variant<Failed>;

  StemError(Failed alt) : value(std::move(alt)) {}
  std::string text() const { return std::get<Failed>(value).message; }

  Variant value;
};

// What the bounded header walk found in an open stem: Usable with its layout (the
// format tag of an extensible stem resolved to 1 or 3), Invalid with the reason, or
// Missing for a stem unlinked since it was opened. It never writes; `path` only names
// the stem in messages.
struct HeaderScan {
  StemStateKind state = StemStateKind::Missing;
  std::string reason;
  StemLayout layout;
};
std::expected<HeaderScan, StemError> scan_stem_header(int fd, const std::filesystem::path& path);

std::expected<StemProbe, StemError> probe_stem_file(const std::filesystem::path& path);
std::expected<void, StemError> repair_stem_header(const std::filesystem::path& path, const StemLayout& layout,
                                                  std::uint32_t riff_size, std::uint64_t data_size,
                                                  SampleEncoding encoding, bool encoding_changes);
std::expected<FloatScan, StemError> scan_float_payload(const std::filesystem::path& path, std::uint64_t offset,
                                                       std::uint64_t size);
// 0: a window above the floor; 1: non-zero but below; 2: all zero.
std::expected<int, StemError> classify_signal_level(const std::filesystem::path& path, const StemLayout& layout,
                                                    SampleEncoding encoding);
bool is_consistent_pcm_format(std::uint32_t sample_rate, std::uint32_t byte_rate, std::uint16_t tag,
                              std::uint16_t channels, std::uint16_t block_align, std::uint16_t bits);

// Between the probe's walk and its repair (tests only): "repair.before_lock".
struct StemProbeSeam {};

}  // namespace orvane::capture::stem_probe
