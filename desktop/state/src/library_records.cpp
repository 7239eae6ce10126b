// The library records' JSON forms, the section tidying of a new draft and the folder
// walk behind the storage figures.
#include "orvane/desktop_state/library_records.hpp"

#include <ftw.h>
#include <sys/stat.h>

#include <chrono>
#include <utility>

#include <spdlog/spdlog.h>

#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop_state::library_records {

namespace {

template <class J>
std::expected<std::string, RecordError> strict_text(const J& value) {
  try {
    return value.dump(-1, ' ', false, J::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(RecordError::Serialize{e.what()});
  }
}

}  // namespace

const json::Record<AdjacentArtifact>& AdjacentArtifact::json_record() {
  using R = AdjacentArtifact;
  static const json::Record<R> r{"AdjacentArtifact",
                                 {
                                     json::required("path", &R::path),
                                     json::required("filename", &R::filename),
                                     json::required("kind", &R::kind),
                                     json::required("editable", &R::editable),
                                     json::required("openedAt", &R::opened_at),
                                     json::required("reviewAvailable", &R::review_available),
                                 }};
  return r;
}

const json::Record<MeetingDetail>& MeetingDetail::json_record() {
  using R = MeetingDetail;
  using json::Write;
  static const json::Record<R> r{"MeetingDetail",
                                 {
                                     json::required("path", &R::path),
                                     json::required("title", &R::title),
                                     json::required("date", &R::date),
                                     json::required("duration", &R::duration),
                                     json::optional("call_ended_at", &R::call_ended_at, Write::unless_empty),
                                     json::optional("call_app", &R::call_app, Write::unless_empty),
                                     json::required("content_type", &R::content_type),
                                     json::optional("status", &R::status),
                                     json::optional("context", &R::context),
                                     json::required("attendees", &R::attendees),
                                     json::optional("calendar_event", &R::calendar_event),
                                     json::required("calendar_association", &R::calendar_association),
                                     json::required("action_items", &R::action_items),
                                     json::required("decisions", &R::decisions),
                                     json::required("related_people", &R::related_people),
                                     json::required("related_topics", &R::related_topics),
                                     json::required("related_meetings", &R::related_meetings),
                                     json::required("related_commitments", &R::related_commitments),
                                     json::required("adjacent_artifacts", &R::adjacent_artifacts),
                                     json::required("sections", &R::sections),
                                     json::required("speaker_map", &R::speaker_map),
                                     json::optional_defaulted("speakers_set_aside", &R::speakers_set_aside,
                                                              Write::unless_empty),
                                     json::optional("capture", &R::capture),
                                     json::optional("sensitivity", &R::sensitivity),
                                     json::optional("debrief", &R::debrief),
                                     json::optional("imported_from", &R::imported_from, Write::unless_empty),
                                     json::required("edited_sections", &R::edited_sections),
                                     json::optional("template", &R::template_name),
                                     json::required("summary_issue", &R::summary_issue),
                                 }};
  return r;
}

const json::Record<ProactiveContextBundle>& ProactiveContextBundle::json_record() {
  using R = ProactiveContextBundle;
  static const json::Record<R> r{"ProactiveContextBundle",
                                 {
                                     json::required("summary", &R::summary),
                                     json::required("markdown", &R::markdown),
                                     json::required("recentMeetingCount", &R::recent_meeting_count),
                                     json::required("recentMemoCount", &R::recent_memo_count),
                                     json::required("staleCommitmentCount", &R::stale_commitment_count),
                                     json::required("losingTouchCount", &R::losing_touch_count),
                                 }};
  return r;
}

std::expected<std::string, RecordError> meeting_detail_text(MeetingDetail detail) {
  return strict_text(json::write(detail));
}

std::expected<std::string, RecordError> proactive_context_bundle_text(const ProactiveContextBundle& digest) {
  return strict_text(json::write(digest));
}

std::expected<std::string, RecordError> adjacent_artifact_text(const AdjacentArtifact& entry) {
  return strict_text(json::write(entry));
}

json::Json adjacent_artifact_value(const AdjacentArtifact& entry) { return json::write(entry); }

}  // namespace orvane::desktop_state::library_records

namespace orvane::desktop_state::commands {

std::string join_lines(std::optional<std::string_view> text, std::string_view fallback) {
  if (!text) return std::string(fallback);
  std::string out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // One end at a time: these two stop at a byte that is not UTF-8 rather than
    // assuming the text is valid.
    line = base::text::trim_end_white_space(base::text::trim_start_white_space(line));
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  if (out.empty()) return std::string(fallback);
  return out;
}

namespace {

// A walk of a whole library stays well inside these; a walk that reaches one says so
// in the log instead of reporting a smaller figure as the whole.
constexpr std::uint64_t walk_entry_budget = 5'000'000;
constexpr auto walk_time_budget = std::chrono::seconds(60);
constexpr int walk_open_folders = 10;

struct Walk {
  FolderSize size;
  std::uint64_t entries = 0;
  std::chrono::steady_clock::time_point deadline;
};
thread_local Walk* current_walk = nullptr;

int count_entry(const char* /*path*/, const struct stat* st, int type, struct FTW* /*at*/) {
  Walk& w = *current_walk;
  if (++w.entries > walk_entry_budget ||
      (w.entries % 4096 == 0 && std::chrono::steady_clock::now() > w.deadline)) {
    w.size.complete = false;
    return 1;
  }
  if (type == FTW_F && S_ISREG(st->st_mode)) {
    ++w.size.count;
    w.size.bytes += static_cast<std::uint64_t>(st->st_size);
  } else if (type == FTW_NS) {
    // Listed, then gone before its length could be read: a file that adds nothing.
    ++w.size.count;
  }
  return 0;
}

}  // namespace

FolderSize dir_size_bytes(const std::filesystem::path& path) {
  std::string root = path.string();
  struct stat own {};
  if (::lstat(root.c_str(), &own) != 0) return {};
  // The walk never follows a link, the first entry included: a link given here that
  // names a folder is walked from where it leads.
  struct stat target {};
  if (S_ISLNK(own.st_mode) && ::stat(root.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return {};
    root = resolved.string();
  }
  Walk walk;
  walk.deadline = std::chrono::steady_clock::now() + walk_time_budget;
  Walk* const outer = std::exchange(current_walk, &walk);
  ::nftw(root.c_str(), count_entry, walk_open_folders, FTW_PHYS);
  current_walk = outer;
  if (!walk.size.complete)
    spdlog::warn("[storage] the size of {} stopped at its budget ({} entries or {} s); the figure is partial",
                 path.string(), walk_entry_budget, walk_time_budget.count());
  return walk.size;
}

json::Json storage_stats(const StorageFolders& folders) {
  const FolderSize meetings = dir_size_bytes(folders.meetings);
  const FolderSize memos = dir_size_bytes(folders.meetings / "memos");
  const FolderSize models = dir_size_bytes(folders.models);
  const FolderSize screens = dir_size_bytes(folders.screens);
  json::Json out = json::Json::object();
  out["meetings"] = {{"bytes", meetings.bytes}, {"count", meetings.count}};
  out["memos"] = {{"bytes", memos.bytes}, {"count", memos.count}};
  out["models"] = {{"bytes", models.bytes}};
  out["screens"] = {{"bytes", screens.bytes}, {"count", screens.count}};
  out["total_bytes"] = meetings.bytes + memos.bytes + models.bytes + screens.bytes;
  return out;
}

}  // namespace orvane::desktop_state::commands
