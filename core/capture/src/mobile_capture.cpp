// The mobile inbox's settings switch and the device origin of notes.
#include "orvane/capture/mobile_capture.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::capture::mobile_capture {
namespace {

constexpr std::size_t examined_notes = 200;

std::optional<note::markdown::Frontmatter> frontmatter_of(const std::filesystem::path& note) {
  auto text = base::util::read_file(note);
  if (!text || !base::text::valid_utf8(*text)) return std::nullopt;
  const auto split = note::markdown::split_frontmatter(*text);
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm) return std::nullopt;
  return *fm;
}

void remove_path(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
  std::erase_if(paths, [&](const auto& p) { return base::util::same_path(p, path); });
}

}  // namespace

const json::Record<LastMobileRecording>& LastMobileRecording::json_record() {
  static const json::Record<LastMobileRecording> r{"LastMobileRecording",
                                                   {
                                                       json::required("title", &LastMobileRecording::title),
                                                       json::required("at", &LastMobileRecording::at),
                                                       json::required("origin", &LastMobileRecording::origin),
                                                   }};
  return r;
}

std::filesystem::path icloud_root(const std::filesystem::path& home) {
  return home / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
}

std::expected<std::optional<std::filesystem::path>, IoError> ensure_inbox(const std::filesystem::path& home) {
  std::error_code ec;
  if (!std::filesystem::is_directory(icloud_root(home), ec)) return std::optional<std::filesystem::path>();
  const auto inbox = icloud_root(home) / "Pellum Inbox";
  if (auto made = base::util::make_dirs(inbox, 0700); !made) return std::unexpected(made.error());
  return std::optional(inbox);
}

std::expected<std::optional<std::filesystem::path>, IoError> enable(config::Config& config, const std::filesystem::path& home) {
  auto inbox = ensure_inbox(home);
  if (!inbox || !*inbox) return inbox;
  auto& paths = config.watch.paths;
  if (std::none_of(paths.begin(), paths.end(), [&](const auto& p) { return base::util::same_path(p, **inbox); })) {
    paths.push_back(**inbox);
  }
  config.mobile_capture.enabled = true;
  config.mobile_capture.inbox = **inbox;
  return inbox;
}

void pause(config::Config& config) {
  config.mobile_capture.enabled = false;
  if (config.mobile_capture.inbox) remove_path(config.watch.paths, *config.mobile_capture.inbox);
}

std::optional<std::string> origin_of_device(const std::optional<std::string>& device) {
  if (!device) return std::nullopt;
  std::string lowered = *device;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lowered.find("watch") != std::string::npos) return "Watch";
  for (std::string_view word : {"iphone", "ipad", "ios", "phone"}) {
    if (lowered.find(word) != std::string::npos) return "iPhone";
  }
  return std::nullopt;
}

std::optional<std::string> note_origin(const std::filesystem::path& note) {
  auto fm = frontmatter_of(note);
  return fm ? origin_of_device(fm->device) : std::nullopt;
}

std::optional<LastMobileRecording> last_recording(const std::filesystem::path& folder) {
  struct Candidate {
    std::filesystem::path path;
    struct timespec mtime;
  };
  std::vector<Candidate> candidates;
  for (const auto& dir : {folder, folder / "memos"}) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      const auto dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "md") continue;
      struct stat followed{};
      struct stat own{};
      if (::stat(it->path().c_str(), &followed) != 0 || !S_ISREG(followed.st_mode)) continue;
      if (::lstat(it->path().c_str(), &own) != 0) continue;
      candidates.push_back({it->path(), own.st_mtim});
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
  });
  for (std::size_t i = 0; i < std::min(candidates.size(), examined_notes); ++i) {
    auto fm = frontmatter_of(candidates[i].path);
    if (!fm) continue;
    if (auto origin = origin_of_device(fm->device)) {
      const auto& when = fm->captured_at ? *fm->captured_at : fm->date;
      return LastMobileRecording{fm->title, note::markdown::format_frontmatter_datetime(when), *origin};
    }
  }
  return std::nullopt;
}

}  // namespace orvane::capture::mobile_capture
