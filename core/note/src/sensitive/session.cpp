#include "orvane/note/sensitive/session.hpp"

#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/captures.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/state_file.hpp"
#include "orvane/events/log.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/storage/captures.hpp"
#include "orvane/storage/pid.hpp"
#include "sensitive/local_time.hpp"
#include "sensitive/seam.hpp"

namespace orvane::note::sensitive {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view default_title = "Sensitive meeting";
constexpr std::string_view no_audio_text = "Audio was not captured for this sensitive meeting.";

SensitiveError other(const IoError& error) { return SensitiveError::Other{error.text()}; }

// Whole seconds from `from` to `to`, truncated, never below 0.
std::int64_t elapsed_seconds(const base::timefmt::DateTime& from, base::timefmt::Clock::time_point to) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(to - base::timefmt::to_time_point(from)).count();
  return std::max<std::int64_t>(secs, 0);
}

// "12:05": minutes unpadded and not wrapped at the hour, seconds as two digits.
std::string stamp(std::int64_t seconds) { return fmt::format("{}:{:02}", seconds / 60, seconds % 60); }

std::string marker_line(const SensitiveSession& session, const Marker& marker) {
  return fmt::format("[{}] {}", stamp(elapsed_seconds(session.started_at, base::timefmt::to_time_point(marker.timestamp))),
                     marker.text);
}

// The exclusive lock on `sensitive-session.lock` for one operation, waited for as long
// as another process holds it. Closing the descriptor releases it whatever the outcome.
std::expected<base::util::FileLock, SensitiveError> take_session_lock() {
  if (auto made = base::ensure_data_dir(); !made) return std::unexpected(other(made.error()));
  auto lock = base::util::FileLock::take(lock_path(), std::nullopt);
  if (!lock) return std::unexpected(other(lock.error()));
  return std::move(*lock);
}

using SessionFile = base::util::StateFile<SensitiveSession>;

// The session file. Every read and write of a session in use happens under the
// session lock, which start, marker and stop take themselves; the file's own rules
// therefore take no lock. One that fails to read is set aside at the next start.
SessionFile session_file() {
  return {session_path(),
          {.unreadable = base::util::OnFailure::set_aside, .locked = false, .folder = base::util::MakeFolder::owner_only}};
}

// Older versions moved a session whose owner died to "sensitive-session.stale-<id>.json"
// ("-2", "-3" after the id when the name was taken), which nothing read. Each is read
// under the session lock too; one that does not read stays where it is, already aside.
constexpr std::string_view set_aside_prefix = "sensitive-session.stale-";
constexpr std::size_t set_aside_scan_budget = 10'000;

SessionFile set_aside_file(const fs::path& path) {
  return {path, {.unreadable = base::util::OnFailure::refuse, .invalid = base::util::OnFailure::refuse, .locked = false}};
}

// The set-aside sessions in the data directory, in name order; links and anything else
// that is not a regular file are not read.
std::vector<fs::path> set_aside_sessions() {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(base::data_dir(), ec);
  for (std::size_t seen = 0; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (++seen > set_aside_scan_budget) {
      spdlog::warn("stopped looking for set-aside sensitive sessions after {} entries of the data directory",
                   set_aside_scan_budget);
      break;
    }
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (name.starts_with(set_aside_prefix) && name.ends_with(".json") && it->symlink_status(kind).type() == fs::file_type::regular)
      found.push_back(it->path());
  }
  std::ranges::sort(found);
  return found;
}

// What `sensitive-session.json` holds, as the locked operations need to tell it apart.
enum class Found : std::uint8_t { Absent, Unreadable, Stale, Stopped, Live };

struct Look {
  Found found = Found::Absent;
  SensitiveSession session;
};

Look look() {
  auto read = session_file().read();
  if (!read.exists) return {Found::Absent, {}};
  if (!read.value) return {Found::Unreadable, {}};
  auto& session = read.value;
  if (session->stopped_note) return {Found::Stopped, std::move(*session)};
  // A session with an owner lives while its owner holds the owner's file: the kernel
  // lets go of it at the owner's death, whatever process is later handed its pid. Both
  // pids are the owner's own numbering, so a holder of another session is not its owner.
  if (session->owner_pid != 0) {
    const auto owner = storage::pid::holder(owner_path());
    if (!owner || owner->pid != session->owner_pid) return {Found::Stale, std::move(*session)};
  }
  return {Found::Live, std::move(*session)};
}

std::expected<void, SensitiveError> remove_file(const fs::path& path) {
  seam::reach("removing session");
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(other(IoError::last_os_error()));
  return {};
}

std::expected<void, SensitiveError> remove_session_file() { return remove_file(session_path()); }

std::expected<void, SensitiveError> save_to(const SessionFile& file, const SensitiveSession& session) {
  auto held = file.lock();
  if (!held) return std::unexpected(other(held.error()));
  auto written = file.save(session, *held, [] {
    seam::reach("replacing session");
    return std::expected<void, IoError>{};
  });
  if (!written) return std::unexpected(other(written.error()));
  return {};
}

std::string session_id(const base::timefmt::DateTime& now, std::uint32_t pid) {
  return fmt::format("sensitive-{:04}{:02}{:02}{:02}{:02}{:02}-{}", now.year, now.month, now.day, now.hour, now.minute,
                     now.second, pid);
}

struct KeptDebrief {
  std::optional<std::string> summary;
  std::vector<std::string> decisions;
  std::vector<std::string> action_items;

  bool empty() const { return !summary && decisions.empty() && action_items.empty(); }
};

std::vector<std::string> non_blank(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (std::string kept = base::text::trimmed_valid_utf8(t); !kept.empty()) out.push_back(std::move(kept));
  return out;
}

KeptDebrief keep(const std::optional<SensitiveDebrief>& debrief) {
  if (!debrief) return {};
  KeptDebrief kept{std::nullopt, non_blank(debrief->decisions), non_blank(debrief->action_items)};
  if (debrief->summary)
    if (std::string summary = base::text::trimmed_valid_utf8(*debrief->summary); !summary.empty())
      kept.summary = std::move(summary);
  return kept;
}

note::markdown::Frontmatter note_frontmatter(const SensitiveSession& session, std::int64_t elapsed, const KeptDebrief& kept,
                                       const config::Config& config) {
  note::markdown::Frontmatter fm;
  fm.title = session.title;
  fm.type = note::markdown::ContentType::Meeting;
  fm.date = session.started_at;
  fm.duration = fmt::format("{}m {}s", elapsed / 60, elapsed % 60);
  fm.source = "sensitive";
  fm.status = note::markdown::OutputStatus::Complete;
  fm.recorded_by = config.identity.name;
  fm.capture = note::markdown::CapturePolicy::None;
  fm.sensitivity = note::markdown::Sensitivity::Restricted;
  fm.consent = note::markdown::ConsentBasis::Na;
  if (kept.empty()) fm.debrief = note::markdown::DebriefStatus::Pending;
  for (const auto& text : kept.decisions) {
    note::markdown::Decision decision;
    decision.text = text;
    fm.decisions.push_back(std::move(decision));
  }
  for (const auto& text : kept.action_items) {
    note::markdown::ActionItem item;
    // Lowercase: the readers of action items (section edits, the pipeline) test for it.
    item.assignee = note::markdown::unassigned;
    item.task = text;
    item.status = "open";
    fm.action_items.push_back(std::move(item));
  }
  return fm;
}

note::markdown::WriteResult result_of(const StoppedNote& note) {
  return {note.path, note.title, static_cast<std::size_t>(note.words), note::markdown::ContentType::Meeting};
}

// Where a session ends: now for a stop, at its last marker for one whose owner died at
// a time nobody saw.
base::timefmt::Clock::time_point session_end(const Look& found) {
  if (found.found != Found::Stale) return seam::now();
  const auto& markers = found.session.markers;
  return base::timefmt::to_time_point(markers.empty() ? found.session.started_at : markers.back().timestamp);
}

// Writes the session's note, records it in the session's file, then removes the file. A
// note that cannot be written leaves the session as it was, so the stop can be retried.
std::expected<note::markdown::WriteResult, SensitiveError> write_note(Look& found,
                                                                      const std::optional<SensitiveDebrief>& debrief,
                                                                      const config::Config& config,
                                                                      const SessionFile& file = session_file()) {
  SensitiveSession& session = found.session;
  const std::int64_t elapsed = elapsed_seconds(session.started_at, session_end(found));
  const KeptDebrief kept = keep(debrief);
  const note::markdown::Frontmatter fm = note_frontmatter(session, elapsed, kept, config);
  std::optional<std::string> notes;
  if (!session.markers.empty()) {
    notes.emplace();
    for (const auto& marker : session.markers) {
      if (!notes->empty()) *notes += '\n';
      *notes += marker_line(session, marker);
    }
  }
  auto written = note::markdown::write_meeting_artifact(
      note::markdown::RenderInput{.frontmatter = fm,
                            .transcript = no_audio_text,
                            .summary = kept.summary ? std::optional<std::string_view>(*kept.summary) : std::nullopt,
                            .user_notes = notes ? std::optional<std::string_view>(*notes) : std::nullopt,
                            .retry_audio = std::nullopt,
                            .suppress_retry = false},
      config);
  if (!written) return std::unexpected(SensitiveError::Other{written.error().text()});

  session.stopped_note = StoppedNote{written->path, written->title, written->words};
  if (auto recorded = save_to(file, session); !recorded)
    spdlog::warn("could not record the written note in the sensitive session session_id={} path={} error={}",
                 session.id, written->path.string(), recorded.error().text());
  if (auto removed = remove_file(file.path()); !removed) return std::unexpected(std::move(removed.error()));
  return std::move(*written);
}

// Each session an older version set aside becomes its note, once: the file records the
// note before it goes, so a pass that finds the record only removes the file. One that
// cannot be saved now stays for the next start or stop, and is said in the log.
std::vector<note::markdown::WriteResult> file_set_aside(const config::Config& config) {
  std::vector<note::markdown::WriteResult> filed;
  for (const fs::path& path : set_aside_sessions()) {
    const SessionFile file = set_aside_file(path);
    auto read = file.read();
    if (!read.exists) continue;
    if (!read.value) {
      spdlog::warn("left a set-aside sensitive session that does not read path={} error={}", path.string(),
                   read.value.error().error.text());
      continue;
    }
    Look found{Found::Stale, std::move(*read.value)};
    if (found.session.stopped_note) {
      if (auto removed = remove_file(path); !removed)
        spdlog::warn("could not remove a saved set-aside sensitive session path={} error={}", path.string(),
                     removed.error().text());
      continue;
    }
    spdlog::warn("saving the sensitive meeting an older version set aside session_id={} path={}", found.session.id,
                 path.string());
    auto written = write_note(found, std::nullopt, config, file);
    if (!written) {
      spdlog::warn("could not save a set-aside sensitive session path={} error={}", path.string(),
                   written.error().text());
      continue;
    }
    filed.push_back(std::move(*written));
  }
  return filed;
}

// Clears whatever is not a live session out of the way of a new one, losing nothing: a
// session whose owner died becomes its note, as a stop would have made it, and so does
// each an older version set aside.
std::expected<std::vector<note::markdown::WriteResult>, SensitiveError> clear_for_start(Look& found,
                                                                                       const config::Config& config) {
  std::vector<note::markdown::WriteResult> saved;
  switch (found.found) {
    case Found::Absent:
    case Found::Live:
      break;
    case Found::Stale: {
      spdlog::warn("saving the sensitive meeting of a process that ended without stopping it session_id={} owner_pid={}",
                   found.session.id, found.session.owner_pid);
      auto written = write_note(found, std::nullopt, config);
      if (!written) return std::unexpected(std::move(written.error()));
      saved.push_back(std::move(*written));
      break;
    }
    case Found::Stopped:
      // Its note is written; only the removal was left undone.
      if (auto removed = remove_session_file(); !removed) return std::unexpected(std::move(removed.error()));
      break;
    case Found::Unreadable: {
      const auto file = session_file();
      auto held = file.lock();
      if (!held) return std::unexpected(other(held.error()));
      auto loaded = file.load(*held);
      if (!loaded) return std::unexpected(other(loaded.error().error()));
      if (loaded->kept) spdlog::warn("kept unreadable sensitive session file aside path={}", loaded->kept->string());
      break;
    }
  }
  for (auto& earlier : file_set_aside(config)) saved.push_back(std::move(earlier));
  return saved;
}

// The capture running now, as the start's refusal: nothing captures beside a meeting.
std::optional<SensitiveError> capture_running() {
  using base::captures::Capture;
  const auto running = storage::captures::running_beside(Capture::SensitiveMeeting, {});
  if (!running) return std::nullopt;
  if (base::captures::activity(running->capture).pid_file == base::data_files::recording_pid)
    return SensitiveError::RecordingActive{};
  return SensitiveError::CaptureActive{std::string(running->name())};
}

}  // namespace

const json::Record<StoppedNote>& StoppedNote::json_record() {
  static const json::Record<StoppedNote> r{
      "StoppedNote",
      {
          json::required("path", &StoppedNote::path),
          json::required("title", &StoppedNote::title),
          json::required<json::UsizeCodec>("words", &StoppedNote::words),
      }};
  return r;
}

const json::Record<SensitiveSession>& SensitiveSession::json_record() {
  static const json::Record<SensitiveSession> r{
      "SensitiveSession",
      {
          json::required("id", &SensitiveSession::id),
          json::required("title", &SensitiveSession::title),
          json::required<detail::LocalTimeCodec>("started_at", &SensitiveSession::started_at),
          json::defaulted("owner_pid", &SensitiveSession::owner_pid),
          json::defaulted("markers", &SensitiveSession::markers),
          json::optional_defaulted("stopped_note", &SensitiveSession::stopped_note, json::Write::unless_empty),
      }};
  return r;
}

std::string SensitiveError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, RecordingActive>)
          return "recording in progress - stop it before starting a sensitive meeting";
        if constexpr (std::is_same_v<E, CaptureActive>)
          return fmt::format("{} in progress - stop it before starting a sensitive meeting", e.name);
        if constexpr (std::is_same_v<E, AlreadyActive>)
          return fmt::format("sensitive meeting already active: {}", e.title);
        if constexpr (std::is_same_v<E, NotActive>) return "no sensitive meeting in progress";
        if constexpr (std::is_same_v<E, EmptyMarker>) return "marker text is empty";
        if constexpr (std::is_same_v<E, Other>) return e.message;
      },
      value);
}

fs::path session_path() { return base::data_dir() / base::data_files::sensitive_session; }
fs::path lock_path() { return base::data_dir() / base::data_files::sensitive_session_lock; }
fs::path owner_path() { return base::data_dir() / base::data_files::sensitive_session_pid; }

std::optional<SensitiveSession> active_session() {
  Look found = look();
  if (found.found != Found::Live) return std::nullopt;
  return std::move(found.session);
}

bool is_active() { return active_session().has_value(); }

std::optional<std::string> running_title() {
  if (auto session = active_session()) return std::move(session->title);
  return std::nullopt;
}

std::expected<void, SensitiveError> ensure_inactive_for_recording() {
  if (auto session = active_session()) return std::unexpected(SensitiveError::AlreadyActive{session->title});
  return {};
}

std::expected<void, SensitiveError> save_session(const SensitiveSession& session) {
  return save_to(session_file(), session);
}

std::expected<Started, SensitiveError> start(std::optional<std::string_view> title, const config::Config& config,
                                             SessionOwner owner) {
  auto lock = take_session_lock();
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto refused = capture_running()) return std::unexpected(std::move(*refused));
  Look found = look();
  if (found.found == Found::Live) return std::unexpected(SensitiveError::AlreadyActive{found.session.title});
  auto recovered = clear_for_start(found, config);
  if (!recovered) return std::unexpected(std::move(recovered.error()));

  if (owner == SessionOwner::ThisProcess) {
    // What this process held for a session another process stopped is let go first.
    if (const auto held = storage::pid::holder(owner_path()); held && held->ours)
      (void)storage::pid::remove_pid_file(owner_path());
    if (auto claimed = storage::pid::create_pid_file(owner_path()); !claimed)
      return std::unexpected(SensitiveError::Other{claimed.error().text()});
  }
  const base::timefmt::DateTime now = base::timefmt::to_local(seam::now());
  const auto own = static_cast<std::uint32_t>(::getpid());
  std::string given = title ? base::text::trimmed_valid_utf8(*title) : std::string();
  SensitiveSession session{
      .id = session_id(now, own),
      .title = given.empty() ? std::string(default_title) : std::move(given),
      .started_at = now,
      .owner_pid = owner == SessionOwner::ThisProcess ? own : 0,
      .markers = {},
      .stopped_note = std::nullopt,
  };
  const auto undo = [owner] {
    if (owner == SessionOwner::ThisProcess) (void)storage::pid::remove_pid_file(owner_path());
  };
  if (auto saved = save_session(session); !saved) {
    undo();
    return std::unexpected(std::move(saved.error()));
  }
  // Asked again once the session is there: a capture that claimed its file meanwhile
  // either sees this meeting or is seen now.
  seam::reach("session saved");
  if (auto refused = capture_running()) {
    (void)remove_session_file();
    undo();
    return std::unexpected(std::move(*refused));
  }
  return Started{std::move(session), std::move(*recovered)};
}

std::expected<std::string, SensitiveError> add_marker(std::string_view text) {
  auto lock = take_session_lock();
  if (!lock) return std::unexpected(std::move(lock.error()));
  Look found = look();
  if (found.found != Found::Live) return std::unexpected(SensitiveError::NotActive{});
  SensitiveSession& session = found.session;
  Marker marker = make_marker(text, seam::now());
  if (marker.text.empty()) return std::unexpected(SensitiveError::EmptyMarker{});
  std::string line = marker_line(session, marker);

  // The event goes first: a marker the log does not have is not kept either.
  if (auto appended = events::append_event_strict(events::SensitiveMarker{session.id, marker.text}); !appended)
    return std::unexpected(other(appended.error()));
  session.markers.push_back(std::move(marker));
  if (auto saved = save_session(session); !saved) return std::unexpected(std::move(saved.error()));
  return line;
}

// A stop must write one note however often it is retried. Once the note is written the
// session file records it (`stopped_note`) before the file is removed; a stop that
// finds that record only finishes the removal and returns the same result. Left open:
// a crash between writing the note and recording it, or a file system that refuses
// both the record and the removal.
std::expected<note::markdown::WriteResult, SensitiveError> stop(const std::optional<SensitiveDebrief>& debrief,
                                                          const config::Config& config) {
  auto lock = take_session_lock();
  if (!lock) return std::unexpected(std::move(lock.error()));
  Look found = look();
  if (found.found == Found::Stopped) {
    if (auto removed = remove_session_file(); !removed) return std::unexpected(std::move(removed.error()));
    return result_of(*found.session.stopped_note);
  }
  if (found.found != Found::Live && found.found != Found::Stale) return std::unexpected(SensitiveError::NotActive{});
  auto written = write_note(found, debrief, config);
  if (!written) return std::unexpected(std::move(written.error()));
  for (const auto& earlier : file_set_aside(config))
    spdlog::warn("saved the sensitive meeting an older version set aside path={}", earlier.path.string());
  // The owner's file goes when its owner stops the session; another stopper leaves it
  // to the owner, whose claim ends with the next start or its own end.
  if (const auto held = storage::pid::holder(owner_path()); held && held->ours)
    (void)storage::pid::remove_pid_file(owner_path());
  return std::move(*written);
}

}  // namespace orvane::note::sensitive
