// Failed captures: the no-replace copy, the names and the filings of a capture and its
// stems, and a filed capture queued again as the recording it was.
#include "orvane/capture_session/failed_captures.hpp"

#include "filing_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture_session/recording_record.hpp"
#include "orvane/note/artifact_paths.hpp"

namespace orvane::capture_session {

namespace fs = std::filesystem;

namespace {

auto log() { return base::diag::logger("orvane::recovery"); }

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<void, IoError> copy_bytes(int from, int to) {
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (got == 0) return {};
    if (auto wrote = base::util::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))); !wrote)
      return wrote;
  }
}

// Copies and, only once the copy is on disk, removes the capture.
std::optional<fs::path> file_into(const fs::path& capture, const fs::path& filed) {
  if (auto copied = copy_file_no_replace(capture, filed); !copied) {
    log()->warn("could not file {} as {}: {}", capture.string(), filed.string(), copied.error().text());
    return std::nullopt;
  }
  std::error_code ec;
  fs::remove(capture, ec);
  return filed;
}

}  // namespace

namespace filing {

bool regular_no_follow(const fs::path& path, std::uintmax_t* size) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (size != nullptr) *size = static_cast<std::uintmax_t>(info.st_size);
  return true;
}

std::string filing_stamp(base::timefmt::Clock::time_point now) {
  const std::time_t seconds = base::timefmt::Clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%d-%H%M%S", &local);
  return std::string(text.data(), n);
}

std::optional<fs::path> filing_folder(const fs::path& capture, const fs::path& meetings_folder) {
  std::uintmax_t size = 0;
  if (!regular_no_follow(capture, &size) || size == 0) return std::nullopt;
  const fs::path folder = meetings_folder / failed_captures_folder;
  // Recordings: owner-only whatever the umask, even in a meetings folder others may read.
  std::error_code ec;
  if (auto made = base::util::make_dirs(folder, 0700); !made || !fs::is_directory(folder, ec)) {
    log()->warn("could not create {}: {}", folder.string(), made ? ec.message() : made.error().text());
    return std::nullopt;
  }
  return folder;
}

std::string voice_stem(const std::string& base) { return base + ".voice.wav"; }
std::string system_stem(const std::string& base) { return base + ".system.wav"; }

std::string free_name(const fs::path& folder, const std::string& stamp, const std::string& extension) {
  const std::string plain = stamp + "-capture";
  const auto taken = [&](const std::string& name) {
    const fs::path file = folder / (name + "." + extension);
    for (const fs::path& member : {file, folder / voice_stem(name), folder / system_stem(name)})
      if (base::util::exists_no_follow(member) || base::util::exists_no_follow(staging_path(member))) return true;
    return base::util::exists_no_follow(record_path_beside(file));
  };
  if (!taken(plain)) return plain;
  for (int n = 2; n <= 999; ++n) {
    std::string numbered = fmt::format("{}-{}", plain, n);
    if (!taken(numbered)) return numbered;
  }
  return plain;
}

fs::path staging_path(const fs::path& filed) {
  return filed.parent_path() / ("." + filed.filename().string() + ".filing");
}

}  // namespace filing

using filing::filing_folder;
using filing::filing_stamp;
using filing::free_name;
using filing::regular_no_follow;
using filing::system_stem;
using filing::voice_stem;

bool stem_counts(const fs::path& stem) {
  std::uintmax_t size = 0;
  if (!regular_no_follow(stem, &size)) return false;
  const auto rate = wav_byte_rate(stem);
  const std::uintmax_t threshold = rate ? *rate / 2 : 96000;
  if (size >= threshold) return true;
  log()->debug("rescue_paired_stems: skipping sub-threshold stem (abort-at-start fragment) stem={} bytes={}",
               stem.string(), size);
  return false;
}

namespace {

// Files the counting stems beside the capture under `name`, all or nothing.
void rescue_paired_stems(const fs::path& capture, const fs::path& folder, const std::string& name) {
  const std::string base = capture.stem().string();
  const fs::path voice = capture.parent_path() / voice_stem(base);
  const fs::path system = capture.parent_path() / system_stem(base);
  const bool voice_counts = stem_counts(voice);
  const bool system_counts = stem_counts(system);
  if (!system_counts) {
    if (voice_counts)
      log()->debug(
          "rescue_paired_stems: dropping voice-only plan (system stem missing or sub-threshold); discover_stem_plan "
          "rejects voice-only");
    return;
  }
  std::vector<std::pair<fs::path, fs::path>> plan;
  if (voice_counts) plan.emplace_back(voice, folder / voice_stem(name));
  plan.emplace_back(system, folder / system_stem(name));
  std::vector<fs::path> made;
  for (const auto& [from, to] : plan) {
    failed_captures_seam::reach("stem copy");
    if (auto copied = copy_file_no_replace(from, to); !copied) {
      log()->warn("could not file stem {} as {}: {}", from.string(), to.string(), copied.error().text());
      std::error_code ec;
      for (const fs::path& copy : made) fs::remove(copy, ec);
      return;
    }
    made.push_back(to);
  }
  std::error_code ec;
  for (const auto& [from, to] : plan) fs::remove(from, ec);
}

}  // namespace

std::expected<void, IoError> copy_file_no_replace(const fs::path& source, const fs::path& destination) {
  Fd in{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(IoError::last_os_error());
  // A capture is private from the moment its copy exists.
  Fd out{::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return std::unexpected(IoError::last_os_error());
  auto copied = copy_bytes(in.fd, out.fd);
  if (copied && ::fsync(out.fd) != 0) copied = std::unexpected(IoError::last_os_error());
  if (copied && ::close(std::exchange(out.fd, -1)) != 0) copied = std::unexpected(IoError::last_os_error());
  if (copied) copied = base::util::fsync_dir(destination.parent_path().empty() ? fs::path(".") : destination.parent_path());
  if (!copied) {
    std::error_code ec;
    fs::remove(destination, ec);
  }
  return copied;
}

std::optional<std::uint32_t> wav_byte_rate(const fs::path& path) {
  Fd in{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (in.fd < 0) return std::nullopt;
  std::array<unsigned char, 32> header{};
  std::size_t have = 0;
  while (have < header.size()) {
    const ssize_t got = ::read(in.fd, header.data() + have, header.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    have += static_cast<std::size_t>(got);
  }
  const auto tag = [&](std::size_t at, std::string_view text) {
    return std::string_view(reinterpret_cast<const char*>(header.data() + at), 4) == text;
  };
  if (!tag(0, "RIFF") || !tag(8, "WAVE") || !tag(12, "fmt ")) return std::nullopt;
  const std::uint32_t rate = header[28] | (header[29] << 8) | (header[30] << 16) |
                             (static_cast<std::uint32_t>(header[31]) << 24);
  if (rate == 0) return std::nullopt;
  return rate;
}

std::optional<fs::path> copy_capture_to_failed_captures(const fs::path& capture, const fs::path& meetings_folder) {
  auto folder = filing_folder(capture, meetings_folder);
  if (!folder) return std::nullopt;
  // A second filing within the same second takes the next number rather than failing.
  const std::string name = free_name(*folder, filing_stamp(base::timefmt::Clock::now()), "wav");
  return file_into(capture, *folder / (name + ".wav"));
}

std::optional<fs::path> preserve_capture_with_stems(const fs::path& capture, const fs::path& meetings_folder) {
  return preserve_capture_with_stems_at(capture, meetings_folder, base::timefmt::Clock::now());
}

std::optional<fs::path> preserve_capture_with_stems_at(const fs::path& capture, const fs::path& meetings_folder,
                                                       base::timefmt::Clock::time_point now) {
  auto folder = filing_folder(capture, meetings_folder);
  if (!folder) return std::nullopt;
  std::string extension = capture.has_extension() ? capture.extension().string().substr(1) : std::string();
  if (extension.empty() || !base::text::valid_utf8(extension)) extension = "bin";
  const std::string name = free_name(*folder, filing_stamp(now), extension);
  auto filed = file_into(capture, *folder / (name + "." + extension));
  if (!filed) return std::nullopt;
  rescue_paired_stems(capture, *folder, name);
  return filed;
}

std::expected<jobs::ProcessingJob, IoError> queue_recovered_capture(const jobs::CaptureJobInfo& info,
                                                                   const fs::path& meetings_folder) {
  auto job = jobs::enqueue_capture_job(info);
  if (job) forget_record_beside(info.audio_path, meetings_folder);
  return job;
}

jobs::CaptureJobInfo recovered_capture(const fs::path& capture, storage::RecordingMode mode,
                                       std::optional<std::string> title) {
  jobs::CaptureJobInfo info;
  info.mode = mode;
  info.title = std::move(title);
  info.audio_path = capture;
  if (const auto record = record_beside(capture)) {
    info.mode = record->mode;
    if (record->title) info.title = record->title;
    info.recording_started_at = record->started_at;
    info.calendar_event = record->calendar_event;
    info.user_notes = record->notes;
    info.pre_context = record->context;
  } else if (struct stat meta {}; ::lstat(capture.c_str(), &meta) == 0) {
    info.recording_started_at =
        base::timefmt::local_from_unix(meta.st_mtim.tv_sec, static_cast<std::uint32_t>(meta.st_mtim.tv_nsec));
  }
  return info;
}

}  // namespace orvane::capture_session
