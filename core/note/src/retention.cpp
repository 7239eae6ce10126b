// Audio retention: the verdict on one note, the inventory walks and the guarded
// removal. Preview and apply judge a note with the same function, so a report that
// went stale between the two can never remove audio the rules would now keep.
#include "orvane/note/retention.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <expected>
#include <set>
#include <span>
#include <utility>

#include <fmt/core.h>

#include "dir_stream.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::retention {

namespace {

namespace fs = std::filesystem;
using markdown::Frontmatter;
using markdown::detail::DirStream;
using storage::policy_fs::Handle;
using storage::policy_fs::join_name;
using storage::policy_fs::stat_at;

constexpr std::array<std::string_view, 6> audio_extensions = {"wav", "m4a", "mp3", "ogg", "mov", "webm"};
constexpr std::int64_t seconds_per_day = 86'400;
// How deep the recovery folders are inventoried: their entries and their entries' entries.
constexpr int recovery_depth = 2;

constexpr std::string_view no_longer_applies = "audio retention no longer applies: ";
constexpr std::string_view file_changed = "file changed since the preview";

// "md" exactly; ".md" alone is a dot-name without an extension.
bool has_md_extension(std::string_view name) {
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

// ---- The verdict on one note ---------------------------------------------------------

struct Verdict {
  RetentionClass retention_class = RetentionClass::Successful;
  RetentionAction action = RetentionAction::Keep;
  std::string reason;
  std::int64_t age_days = 0;  // signed: a meeting in the future is younger than zero
  bool pinned = false;
  std::uint32_t window_days = 0;
};

// Seconds since the epoch and the nanosecond within. The nanosecond clock spans only
// 584 years, so the distance to a date a few centuries back would overflow it.
std::pair<std::int64_t, std::int64_t> instant_of(const base::timefmt::DateTime& dt) {
  using namespace std::chrono;
  const sys_days day{year(dt.year) / month(static_cast<unsigned>(dt.month)) /
                     std::chrono::day(static_cast<unsigned>(dt.day))};
  const std::int64_t seconds = static_cast<std::int64_t>(day.time_since_epoch().count()) * seconds_per_day +
                               dt.hour * 3600 + dt.minute * 60 + dt.second - dt.offset_seconds;
  return {seconds, static_cast<std::int64_t>(dt.nanosecond)};
}

// Whole days from `from` to `to`, truncated toward zero.
std::int64_t whole_days_between(const base::timefmt::DateTime& from, const base::timefmt::DateTime& to) {
  auto [to_s, to_ns] = instant_of(to);
  auto [from_s, from_ns] = instant_of(from);
  std::int64_t seconds = to_s - from_s;
  const std::int64_t nanos = to_ns - from_ns;
  // Give both parts one sign; the sub-second rest can then never carry a day over.
  if (seconds > 0 && nanos < 0) --seconds;
  if (seconds < 0 && nanos > 0) ++seconds;
  return seconds / seconds_per_day;
}

// Pins are keys the record does not know, so they ride along as carried keys: the
// same mapping a second, generic reading of the block would give.
bool pinned(const Frontmatter& fm) {
  constexpr std::string_view str_tag = "tag:yaml.org,2002:str";
  for (const auto& carried : fm.unknown_keys) {
    const auto key = markdown::yaml::key_text(carried.key);
    const markdown::yaml::Node& value = carried.value;
    if (!key || !value.is_scalar()) continue;
    if (*key == "audio_retention" && base::text::equals_ignore_ascii_case(value.text, "pinned")) return true;
    bool flag = false;
    // Only the boolean: a quoted "true" is a text and pins nothing.
    if (*key == "keep_audio" && value.is_plain() && value.tag != str_tag &&
        markdown::yaml::plain_bool(value.text, &flag) && flag)
      return true;
  }
  return false;
}

Verdict judge(const Frontmatter& fm, const config::RetentionConfig& settings, const base::timefmt::DateTime& now) {
  Verdict v;
  if (fm.sensitivity == markdown::Sensitivity::Restricted) {
    v.retention_class = RetentionClass::Restricted;
    v.window_days = settings.restricted_audio_days;
  } else if (fm.status == markdown::OutputStatus::NoSpeech) {
    v.retention_class = RetentionClass::Failed;
    v.window_days = settings.failed_audio_days;
  } else {
    v.retention_class = RetentionClass::Successful;
    v.window_days = settings.successful_audio_days;
  }
  v.age_days = whole_days_between(fm.date, now);
  v.pinned = settings.keep_pinned_audio && pinned(fm);
  if (v.pinned) {
    v.reason = pinned_reason;
  } else if (v.age_days > static_cast<std::int64_t>(v.window_days)) {
    v.action = RetentionAction::DeleteCandidate;
    v.reason = older_than_reason(v.retention_class, v.window_days);
  } else {
    v.reason = within_window_reason(v.window_days);
  }
  return v;
}

// The note `name` of an open directory, never through a link, read whole as UTF-8.
std::optional<Frontmatter> read_note_at(int dir, const std::string& name) {
  auto file = storage::policy_fs::open_no_follow_at(dir, name, O_RDONLY | O_NONBLOCK);
  if (!file) return std::nullopt;
  struct stat st{};
  if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = base::util::read_fd(file->get());
  if (!text || !base::text::valid_utf8(*text)) return std::nullopt;
  auto fm = markdown::read_frontmatter(markdown::split_frontmatter(*text).frontmatter);
  if (!fm) return std::nullopt;
  return std::move(*fm);
}

// The audio files a note's path names: audio extensions only (not the embeddings side file).
std::vector<fs::path> claimed_audio(const fs::path& note) {
  std::vector<fs::path> out;
  for (auto& path : note::meeting_audio_artifact_paths(note))
    if (is_audio_artifact(path)) out.push_back(std::move(path));
  return out;
}

// ---- Walks ---------------------------------------------------------------------------

struct Frame {
  DirStream entries;
  fs::path path;
  int depth = 0;  // of the directory's entries: 1 for the walked folder's own
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<Frame> open_frame(Handle dir, fs::path path, int depth) {
  struct stat st{};
  if (!dir || ::fstat(dir.get(), &st) != 0) return std::nullopt;
  auto entries = DirStream::open(dir.get());
  if (!entries) return std::nullopt;
  return Frame{std::move(*entries), std::move(path), depth, st.st_dev, st.st_ino};
}

// A folder the walk starts from is followed like any path the user configured; every
// entry below it is opened without following links.
std::optional<Frame> open_root(const fs::path& folder) {
  return open_frame(Handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), folder, 1);
}

// Depth-first in listing order, `max_depth` levels of entries deep (0: no limit).
// `visit` gets every entry that is not a directory, with its folder's descriptor and
// its no-follow status. Unreadable entries and folders are passed over. A directory
// that is one of its own ancestors (a bind mount can make one without any link) is
// not entered again.
template <class Visit>
void walk(const fs::path& folder, int max_depth, Visit&& visit) {
  auto root = open_root(folder);
  if (!root) return;
  std::vector<Frame> stack;
  stack.push_back(std::move(*root));
  while (!stack.empty()) {
    Frame& frame = stack.back();
    auto name = frame.entries.next();
    if (!name || !*name) {
      stack.pop_back();
      continue;
    }
    auto st = stat_at(frame.entries.fd(), **name);
    if (!st) continue;
    fs::path path = join_name(frame.path, **name);
    if (!S_ISDIR(st->st_mode)) {
      visit(frame.entries.fd(), **name, path, *st);
      continue;
    }
    if (max_depth != 0 && frame.depth >= max_depth) continue;
    const bool ancestor = std::ranges::any_of(
        stack, [&](const Frame& f) { return f.device == st->st_dev && f.inode == st->st_ino; });
    if (ancestor) continue;
    const int depth = frame.depth + 1;
    auto child = storage::policy_fs::open_no_follow_at(frame.entries.fd(), **name, O_RDONLY | O_DIRECTORY);
    if (!child) continue;
    if (auto next = open_frame(std::move(*child), std::move(path), depth)) stack.push_back(std::move(*next));
  }
}

SeenEntry seen_entry(const struct stat& st) {
  return SeenEntry{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint32_t>(st.st_mode & S_IFMT), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

std::string claim_key(const fs::path& path) { return path.lexically_normal().native(); }

struct Inventory {
  const config::Config& config;
  const base::timefmt::DateTime& now;
  std::vector<RetentionItem> items;
  std::set<std::string> claimed;

  void note(int dir, const std::string& name, const fs::path& path) {
    auto fm = read_note_at(dir, name);
    if (!fm) return;
    const Verdict v = judge(*fm, config.retention, now);
    // The audio lies beside the note, so each file is looked at through the same folder.
    for (const auto& audio : claimed_audio(path)) {
      const std::string audio_name = audio.filename().native();
      auto entry = stat_at(dir, audio_name);
      struct stat target{};
      if (!entry || ::fstatat(dir, audio_name.c_str(), &target, 0) != 0 || !S_ISREG(target.st_mode)) continue;
      claimed.insert(claim_key(audio));
      items.push_back(RetentionItem{audio, static_cast<std::uint64_t>(target.st_size), v.retention_class, v.action,
                                    v.reason, path, std::max<std::int64_t>(v.age_days, 0), seen_entry(*entry)});
    }
  }

  void scratch(const fs::path& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || !is_audio_artifact(path) || claimed.contains(claim_key(path))) return;
    items.push_back(RetentionItem{path, static_cast<std::uint64_t>(st.st_size), RetentionClass::RuntimeScratch,
                                  RetentionAction::Keep, std::string(runtime_scratch_reason), std::nullopt,
                                  std::nullopt, seen_entry(st)});
  }
};

RetentionTotals totals_of(const std::vector<RetentionItem>& items) {
  RetentionTotals totals;
  for (const auto& item : items) {
    totals.raw_audio_bytes += item.bytes;
    ++totals.raw_audio_files;
    if (item.action != RetentionAction::DeleteCandidate) continue;
    totals.delete_candidate_bytes += item.bytes;
    ++totals.delete_candidate_files;
  }
  return totals;
}

// ---- Guarded removal -----------------------------------------------------------------

using Refusal = std::unexpected<std::string>;

Refusal no_longer(std::string_view why) { return Refusal(fmt::format("{}{}", no_longer_applies, why)); }

// The names of `path` below `root`, component by component; none when the path is not
// strictly below it or a name is not plain.
std::optional<std::vector<std::string>> names_below(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // the trailing empty element of "dir/"
    if (p == path.end() || part != *p) return std::nullopt;
    ++p;
  }
  std::vector<std::string> names;
  for (; p != path.end(); ++p) {
    if (p->empty() || *p == "." || *p == "..") return std::nullopt;
    names.push_back(p->native());
  }
  if (names.empty()) return std::nullopt;
  return names;
}

// The folder of `names` below `root`: the root followed as the preview followed it,
// every folder below it opened without following links.
std::expected<Handle, IoError> open_folder(const fs::path& root, std::span<const std::string> names) {
  Handle dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(IoError::last_os_error());
  for (const auto& name : names) {
    auto child = storage::policy_fs::open_directory_at_no_follow(dir.get(), name);
    if (!child) return std::unexpected(child.error());
    dir = std::move(*child);
  }
  return dir;
}

std::expected<void, std::string> remove_candidate(const RetentionItem& item, const config::Config& config,
                                                  const base::timefmt::DateTime& now) {
  if (!item.markdown_path) return no_longer("no note claims this file");
  const auto claims = claimed_audio(*item.markdown_path);
  if (std::ranges::find(claims, item.path) == claims.end()) return no_longer("the note does not claim this file");
  // Claimed audio lies beside its note: the two share every folder name.
  auto names = names_below(config.output_dir, item.path);
  auto note_names = names_below(config.output_dir, *item.markdown_path);
  if (!names || !note_names || names->size() != note_names->size())
    return no_longer("the note is not in the meetings folder");

  auto folder = open_folder(config.output_dir, std::span(*names).first(names->size() - 1));
  if (!folder) return Refusal(folder.error().text());
  auto fm = read_note_at(folder->get(), note_names->back());
  if (!fm) return no_longer("the note is missing or unreadable");
  const Verdict v = judge(*fm, config.retention, now);
  if (v.action != RetentionAction::DeleteCandidate)
    return no_longer(v.pinned ? "pinned in frontmatter" : v.reason);

  const std::string& name = names->back();
  auto entry = stat_at(folder->get(), name);
  if (!entry) return Refusal(entry.error().text());
  struct stat target{};
  const bool same = item.seen == seen_entry(*entry) &&
                    ::fstatat(folder->get(), name.c_str(), &target, 0) == 0 && S_ISREG(target.st_mode) &&
                    static_cast<std::uint64_t>(target.st_size) == item.bytes;
  if (!same) return Refusal(std::string(file_changed));
  // A link is removed itself, never its target.
  if (::unlinkat(folder->get(), name.c_str(), 0) != 0) return Refusal(IoError::last_os_error().text());
  return {};
}

std::string path_text(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

}  // namespace

std::string_view retention_class_name(RetentionClass value) {
  switch (value) {
    case RetentionClass::Successful: return "successful";
    case RetentionClass::Failed: return "failed-or-needs-review";
    case RetentionClass::Restricted: return "restricted";
    case RetentionClass::RuntimeScratch: return "runtime-scratch";
  }
  return "successful";
}

std::string_view retention_action_name(RetentionAction value) {
  return value == RetentionAction::DeleteCandidate ? "delete-candidate" : "keep";
}

std::string older_than_reason(RetentionClass retention_class, std::uint32_t window_days) {
  switch (retention_class) {
    case RetentionClass::Successful: return fmt::format("successful recording audio older than {} days", window_days);
    case RetentionClass::Failed: return fmt::format("failed/needs-review audio older than {} days", window_days);
    case RetentionClass::Restricted: return fmt::format("restricted (sensitive) audio older than {} days", window_days);
    case RetentionClass::RuntimeScratch: break;
  }
  return std::string(runtime_scratch_reason);
}

std::string within_window_reason(std::uint32_t window_days) {
  return fmt::format("within {} day retention window", window_days);
}

bool is_audio_artifact(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = base::text::ascii_lower(std::string_view(name).substr(dot + 1));
  return std::ranges::find(audio_extensions, extension) != audio_extensions.end();
}

RetentionReport preview_audio_retention(const config::Config& config, const base::timefmt::DateTime& now) {
  Inventory inventory{config, now, {}, {}};
  walk(config.output_dir, 0, [&](int dir, const std::string& name, const fs::path& path, const struct stat& st) {
    if (S_ISREG(st.st_mode) && has_md_extension(name)) inventory.note(dir, name, path);
  });
  const fs::path data_dir = base::data_dir();
  for (const fs::path& folder :
       {data_dir / base::data_files::native_captures, data_dir / base::data_files::jobs, config.output_dir / "failed-captures"}) {
    walk(folder, recovery_depth, [&](int, const std::string&, const fs::path& path, const struct stat& st) {
      inventory.scratch(path, st);
    });
  }
  RetentionReport report{now, config.output_dir, std::move(inventory.items), {}};
  report.totals = totals_of(report.items);
  return report;
}

RetentionApplyResult apply_audio_retention(const RetentionReport& report, const config::Config& config,
                                           const base::timefmt::DateTime& now) {
  RetentionApplyResult result;
  for (const auto& item : report.items) {
    if (item.action != RetentionAction::DeleteCandidate) continue;
    if (auto removed = remove_candidate(item, config, now); removed)
      result.deleted.push_back(item.path);
    else
      result.errors.push_back(RetentionError{item.path, std::move(removed.error())});
  }
  return result;
}

nlohmann::ordered_json to_json(const RetentionItem& item) {
  nlohmann::ordered_json j{{"path", path_text(item.path)},
                           {"bytes", item.bytes},
                           {"class", retention_class_name(item.retention_class)},
                           {"action", retention_action_name(item.action)},
                           {"reason", item.reason}};
  if (item.markdown_path) j["markdown_path"] = path_text(*item.markdown_path);
  if (item.age_days) j["age_days"] = *item.age_days;
  return j;
}

nlohmann::ordered_json to_json(const RetentionTotals& totals) {
  return nlohmann::ordered_json{{"raw_audio_bytes", totals.raw_audio_bytes},
                                {"delete_candidate_bytes", totals.delete_candidate_bytes},
                                {"raw_audio_files", totals.raw_audio_files},
                                {"delete_candidate_files", totals.delete_candidate_files}};
}

nlohmann::ordered_json to_json(const RetentionReport& report) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& item : report.items) items.push_back(to_json(item));
  return nlohmann::ordered_json{{"generated_at", base::timefmt::format_rfc3339_z(base::timefmt::to_local(report.generated_at))},
                                {"output_dir", path_text(report.output_dir)},
                                {"items", std::move(items)},
                                {"totals", to_json(report.totals)}};
}

bool paths_are_utf8(const RetentionReport& report) {
  const auto utf8 = [](const fs::path& path) { return base::text::valid_utf8(path.native()); };
  if (!utf8(report.output_dir)) return false;
  for (const auto& item : report.items)
    if (!utf8(item.path) || (item.markdown_path && !utf8(*item.markdown_path))) return false;
  return true;
}

std::expected<nlohmann::ordered_json, ReportError> checked_json(const RetentionReport& report) {
  if (!paths_are_utf8(report)) return std::unexpected(ReportError::InvalidUtf8Path{});
  return to_json(report);
}

nlohmann::ordered_json to_json(const RetentionError& error) {
  return nlohmann::ordered_json{{"path", path_text(error.path)}, {"error", error.error}};
}

nlohmann::ordered_json to_json(const RetentionApplyResult& result) {
  nlohmann::ordered_json deleted = nlohmann::ordered_json::array();
  for (const auto& path : result.deleted) deleted.push_back(path_text(path));
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  for (const auto& error : result.errors) errors.push_back(to_json(error));
  return nlohmann::ordered_json{{"deleted", std::move(deleted)}, {"errors", std::move(errors)}};
}

}  // namespace orvane::note::retention
