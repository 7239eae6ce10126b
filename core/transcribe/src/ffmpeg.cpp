#include "orvane/transcribe/ffmpeg.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "orvane/base/programs.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::transcribe::ffmpeg {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds probe_wall_clock{3000};
constexpr std::uint64_t probe_output_budget = 65536;

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// A regular file (links followed) with any execute bit. What cannot be examined is not.
bool is_executable_file(const fs::path& p) {
  struct stat st{};
  if (has_nul(p) || ::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string not_found_message(const std::vector<std::string>& tried) {
  return fmt::format(
      "No executable ffmpeg binary was found. Tried: {}. Install ffmpeg (Debian: sudo apt install ffmpeg) or set {} "
      "to an absolute ffmpeg path.",
      fmt::join(tried, ", "), override_variable);
}

// The last line of an output, without its line ending and surrounding blanks.
std::string ffmpeg_last_line(std::string_view bytes) {
  if (bytes.ends_with('\n')) bytes.remove_suffix(1);
  if (auto nl = bytes.rfind('\n'); nl != std::string_view::npos) bytes.remove_prefix(nl + 1);
  return std::string(base::text::trim(base::text::to_valid_utf8(bytes)));
}

bool has_version_banner(std::string_view bytes) {
  for (std::string_view line : base::text::lines(bytes)) {
    const auto start = line.find_first_not_of(" \t\n\r\f\v");
    if (start != std::string_view::npos && base::text::ascii_lower(line.substr(start, 14)) == "ffmpeg version") return true;
  }
  return false;
}

// Why the found program cannot be used, or nothing when it launched as ffmpeg.
std::optional<std::string> launch_probe_failure(const fs::path& ffmpeg) {
  storage::bounded_child::BoundedCommand probe(ffmpeg.native());
  probe.arg("-version");
  auto run = std::move(probe).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{probe_output_budget},
                                  {probe_output_budget, probe_wall_clock}, false);
  if (!run) return fmt::format("the bounded launch probe failed: {}", run.error().text());
  if (run->timed_out) return "the bounded launch probe timed out";
  if (run->status != 0) {
    const std::string line = ffmpeg_last_line(run->stderr_bytes);
    return fmt::format("the launch probe exited unsuccessfully{}", line.empty() ? "" : ": " + line);
  }
  if (!has_version_banner(run->stdout_bytes) && !has_version_banner(run->stderr_bytes))
    return "the launch probe did not report an ffmpeg version banner";
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, ResolveFfmpegError> resolve_ffmpeg_among(std::span<const std::string_view> fixed) {
  if (const char* value = std::getenv(std::string(override_variable).c_str())) {
    const fs::path chosen(value);
    if (!is_executable_file(chosen))
      return std::unexpected(ResolveFfmpegError{
          fmt::format("{} points to '{}' but it is not an executable file.", override_variable, value)});
    // Absolute, so that the probe and every later run start the file tested here,
    // whatever their working directory or their own program lookup.
    std::error_code ec;
    fs::path absolute = fs::absolute(chosen, ec);
    return ec ? chosen : absolute;
  }

  std::vector<std::string> tried;
  const auto hit = base::programs::on_search_path("ffmpeg");
  if (hit) {
    tried.push_back("PATH:" + hit->string());
    if (is_executable_file(*hit)) return *hit;
  } else {
    tried.emplace_back("PATH:ffmpeg");
  }
  for (auto candidate : fixed) {
    if (hit && hit->native() == candidate) continue;
    tried.emplace_back(candidate);
    if (is_executable_file(fs::path(candidate))) return fs::path(candidate);
  }
  return std::unexpected(ResolveFfmpegError{not_found_message(tried)});
}

std::expected<fs::path, ResolveFfmpegError> resolve_ffmpeg() { return resolve_ffmpeg_among(fixed_locations); }

std::expected<fs::path, ResolveFfmpegError> resolve_launchable_ffmpeg() {
  auto found = resolve_ffmpeg();
  if (!found) return found;
  if (auto failure = launch_probe_failure(*found))
    return std::unexpected(ResolveFfmpegError{
        fmt::format("ffmpeg was found at '{}' but could not be used: {}", found->string(), *failure)});
  return found;
}

}  // namespace orvane::transcribe::ffmpeg
