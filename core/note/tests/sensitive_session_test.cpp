#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include "orvane/base/json/nlohmann.hpp"

#include "orvane/base/captures.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "sensitive/seam.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::note::sensitive {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using orvane::test_support::read_text;
using orvane::test_support::ScopedEnv;
using orvane::test_support::ScopedTz;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;

using orvane::test_support::mode_of;
using orvane::test_support::own_pid;

class Sensitive : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv data_env{"ORVANE_DATA_DIR", (dir / "data").string()};
  ScopedEnv config_env{"ORVANE_CONFIG_PATH", (dir / "config.toml").string()};
  ScopedTz tz{"CET-1"};
  // What the session's clock reads: fixed, so stamps and durations are exact.
  base::timefmt::Clock::time_point now = base::timefmt::to_time_point({2025, 3, 4, 11, 15, 27, 512000000, 3600});
  seam::ScopedClock clock{[this] { return now; }};

  fs::path data() const { return dir / "data"; }
  fs::path session_file() const { return data() / "sensitive-session.json"; }
  fs::path meetings() const { return dir / "meetings"; }

  config::Config config() const {
    config::Config c;
    c.output_dir = meetings();
    return c;
  }

  // A session of this process that began `seconds_ago` seconds ago (negative: ahead):
  // this process then holds the owner's file, as a running owner does.
  SensitiveSession started(std::int64_t seconds_ago, std::uint32_t owner = own_pid()) const {
    if (owner == own_pid() && !storage::pid::holder(owner_path())) EXPECT_TRUE(storage::pid::create_pid_file(owner_path()));
    const auto at = now - std::chrono::seconds(seconds_ago);
    return {.id = "sensitive-20250304101527-" + std::to_string(owner),
            .title = "Board review",
            .started_at = base::timefmt::to_local(at),
            .owner_pid = owner,
            .markers = {},
            .stopped_note = std::nullopt};
  }

  void put_session(const std::string& text) {
    fs::create_directories(data());
    write_text(session_file(), text);
  }

  std::vector<fs::path> notes() const {
    std::vector<fs::path> out;
    if (fs::exists(meetings()))
      for (const auto& e : fs::directory_iterator(meetings()))
        if (e.path().extension() == ".md") out.push_back(e.path());
    return out;
  }

  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_text(data() / "events.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  std::vector<std::string> data_entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data())) out.push_back(e.path().filename());
    std::ranges::sort(out);
    return out;
  }
};

SensitiveSession session_of(std::string id, std::string title, base::timefmt::DateTime at, std::uint32_t owner = 0,
                            std::vector<Marker> markers = {}) {
  SensitiveSession s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.started_at = at;
  s.owner_pid = owner;
  s.markers = std::move(markers);
  return s;
}

// The meetings folder beside the data directory, as the fixture lays it out.
config::Config home_config() {
  config::Config c;
  c.output_dir = base::data_dir().parent_path() / "meetings";
  return c;
}

// A start in the fixture's home; what it saved of earlier sessions is in `recovered`.
std::expected<SensitiveSession, SensitiveError> start(std::optional<std::string_view> title,
                                                      SessionOwner owner = SessionOwner::ThisProcess,
                                                      std::vector<note::markdown::WriteResult>* recovered = nullptr) {
  auto started = sensitive::start(title, home_config(), owner);
  if (!started) return std::unexpected(std::move(started.error()));
  if (recovered) *recovered = std::move(started->recovered);
  return std::move(started->session);
}

template <class T>
std::string failure_text(const std::expected<T, SensitiveError>& r) {
  return r ? "succeeded" : r.error().text();
}

struct Note {
  std::string text;
  note::markdown::Frontmatter fm;
  std::string body;
};

Note read_note(const fs::path& path) {
  Note note{read_text(path), {}, {}};
  const auto split = note::markdown::split_frontmatter(note.text);
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  EXPECT_TRUE(fm) << note.text;
  if (fm) note.fm = std::move(*fm);
  note.body = std::string(split.body);
  return note;
}

// ---- Starting ----------------------------------------------------------------------------

TEST_F(Sensitive, StartTrimsTheTitleAndNamesTheSessionByTimeAndProcess) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "Sensitive meeting"},
      {"", "Sensitive meeting"},
      {"    ", "Sensitive meeting"},
      {"\t Board review \n", "Board review"},
  };
  for (const auto& [title, want] : cases) {
    fs::remove(session_file());
    auto session = start(title ? std::optional<std::string_view>(*title) : std::nullopt);
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_EQ(session->title, want);
    EXPECT_EQ(session->id, fmt::format("sensitive-20250304111527-{}", own_pid()));
    EXPECT_EQ(session->started_at, (base::timefmt::DateTime{2025, 3, 4, 11, 15, 27, 512000000, 3600}));
    EXPECT_EQ(session->owner_pid, own_pid());
    EXPECT_TRUE(session->markers.empty());
    EXPECT_EQ(active_session(), *session);
  }
  EXPECT_EQ(mode_of(session_file()), 0600u);
  EXPECT_TRUE(fs::is_regular_file(data() / "sensitive-session.lock"));
}

TEST_F(Sensitive, StartRefusedWhileRecordingOrAnotherSessionRuns) {
  fs::create_directories(data());
  ASSERT_TRUE(storage::pid::create());
  EXPECT_EQ(failure_text(start("Board")), "recording in progress - stop it before starting a sensitive meeting");
  EXPECT_FALSE(fs::exists(session_file()));
  ASSERT_TRUE(storage::pid::remove());

  // A recording whose owner is gone is no obstacle; its pid file is cleared.
  write_text(data() / "recording.pid", std::to_string(orvane::test_support::dead_pid()));
  ASSERT_TRUE(start("Board"));
  EXPECT_FALSE(fs::exists(data() / "recording.pid"));
  const std::string first = read_text(session_file());

  EXPECT_EQ(failure_text(start("Another")), "sensitive meeting already active: Board");
  EXPECT_EQ(read_text(session_file()), first);
  EXPECT_TRUE(is_active());
  EXPECT_EQ(failure_text(ensure_inactive_for_recording()), "sensitive meeting already active: Board");
}

// Nothing captures beside a sensitive meeting, whichever came first: a start while any
// capture of the table holds its file is refused, naming what runs, and writes nothing;
// a capture that claims its file while the start writes the session is seen by the
// start's second look, and the session goes again.
TEST_F(Sensitive, StartIsRefusedWhileAnyCaptureHoldsItsFile) {
  using base::captures::Capture;
  for (const bool meanwhile : {false, true}) {
    for (const auto& activity : base::captures::activities) {
      if (activity.capture == Capture::SensitiveMeeting) continue;
      SCOPED_TRACE(fmt::format("{}{}", activity.name, meanwhile ? ", claimed as the session is written" : ""));
      const fs::path file = data() / activity.pid_file;
      std::optional<orvane::test_support::LockHolder> capture;
      std::optional<seam::ScopedHook> hook;
      if (meanwhile)
        hook.emplace([&](std::string_view point) {
          if (point == "session saved") capture.emplace(file, "4242");
        });
      else
        capture.emplace(file, "4242");
      const auto& named = *std::ranges::find(base::captures::activities, activity.pid_file, &base::captures::Activity::pid_file);
      EXPECT_EQ(failure_text(start("Board")),
                activity.pid_file == base::data_files::recording_pid
                    ? std::string("recording in progress - stop it before starting a sensitive meeting")
                    : fmt::format("{} in progress - stop it before starting a sensitive meeting", named.name));
      EXPECT_FALSE(fs::exists(session_file()));
      EXPECT_FALSE(storage::pid::holder(owner_path()));
    }
  }
}

// ---- Markers -------------------------------------------------------------------------------

TEST_F(Sensitive, MarkerLinesStampTheTimeSinceTheStart) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {3, "[0:03] Legal joined"},
      {725, "[12:05] Legal joined"},
      {2 * 3600 + 69, "[121:09] Legal joined"},
      {-30, "[0:00] Legal joined"},  // a start ahead of the clock counts as no time
  };
  for (const auto& [ago, want] : cases) {
    const SensitiveSession session = started(ago);
    ASSERT_TRUE(save_session(session));
    auto line = add_marker("  Legal joined \n");
    ASSERT_TRUE(line) << line.error().text();
    EXPECT_EQ(*line, want);
    const auto stored = active_session();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->markers.size(), 1u);
    EXPECT_EQ(stored->markers[0].text, "Legal joined");
    EXPECT_EQ(stored->started_at, session.started_at);
  }
  const auto logged = events();
  ASSERT_EQ(logged.size(), std::size(cases));
  EXPECT_EQ(logged.back()["event_type"], "sensitive.marker");
  EXPECT_EQ(logged.back()["session_id"], started(0).id);
  EXPECT_EQ(logged.back()["text"], "Legal joined");
}

TEST_F(Sensitive, BlankMarkersAndMarkersWithoutASession) {
  EXPECT_EQ(failure_text(add_marker("   ")), "no sensitive meeting in progress");
  EXPECT_EQ(failure_text(add_marker("noted")), "no sensitive meeting in progress");
  ASSERT_TRUE(save_session(started(10)));
  const std::string before = read_text(session_file());
  EXPECT_EQ(failure_text(add_marker(" \t\n ")), "marker text is empty");
  EXPECT_EQ(failure_text(add_marker("\xe3\x80\x80")), "marker text is empty");  // ideographic space
  EXPECT_EQ(read_text(session_file()), before);
  EXPECT_FALSE(fs::exists(data() / "events.jsonl"));
}

TEST_F(Sensitive, MarkerTheLogRefusesIsNotKept) {
  ASSERT_TRUE(save_session(started(10)));
  const std::string before = read_text(session_file());
  fs::create_directories(data() / "events.jsonl");  // an event log that cannot be appended to
  auto line = add_marker("decision made");
  ASSERT_FALSE(line);
  EXPECT_TRUE(std::holds_alternative<SensitiveError::Other>(line.error().value));
  EXPECT_THAT(line.error().text(), HasSubstr("os error"));
  EXPECT_EQ(read_text(session_file()), before);
}

// ---- Stopping ------------------------------------------------------------------------------

TEST_F(Sensitive, StopWithoutDebriefOrMarkersLeavesTheDebriefPending) {
  SensitiveDebrief blanks;
  blanks.summary = " \n ";
  blanks.decisions = {"", "  "};
  blanks.action_items = {"\t"};
  const std::optional<SensitiveDebrief> debriefs[] = {std::nullopt, SensitiveDebrief{}, blanks};
  for (const auto& debrief : debriefs) {
    fs::remove_all(meetings());
    const SensitiveSession session = started(47 * 60 + 5);
    ASSERT_TRUE(save_session(session));
    auto result = stop(debrief, config());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->title, "Board review");
    EXPECT_EQ(result->words, 8u);
    EXPECT_EQ(result->content_type, note::markdown::ContentType::Meeting);
    ASSERT_EQ(notes(), std::vector<fs::path>{result->path});
    EXPECT_EQ(mode_of(result->path), 0600u);

    const Note note = read_note(result->path);
    const note::markdown::Frontmatter& fm = note.fm;
    EXPECT_EQ(fm.title, "Board review");
    EXPECT_EQ(fm.type, note::markdown::ContentType::Meeting);
    EXPECT_EQ(fm.date, session.started_at);
    EXPECT_EQ(fm.duration, "47m 5s");
    EXPECT_EQ(fm.source, "sensitive");
    EXPECT_EQ(fm.status, note::markdown::OutputStatus::Complete);
    EXPECT_EQ(fm.capture, note::markdown::CapturePolicy::None);
    EXPECT_EQ(fm.sensitivity, note::markdown::Sensitivity::Restricted);
    EXPECT_EQ(fm.consent, note::markdown::ConsentBasis::Na);
    EXPECT_EQ(fm.debrief, note::markdown::DebriefStatus::Pending);
    EXPECT_EQ(fm.recorded_by, std::nullopt);
    EXPECT_EQ(fm.visibility, std::nullopt);
    EXPECT_TRUE(fm.decisions.empty());
    EXPECT_TRUE(fm.action_items.empty());
    EXPECT_EQ(note.body, "\n## Transcript\n\nAudio was not captured for this sensitive meeting.\n");
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_FALSE(is_active());
  }
}

TEST_F(Sensitive, StopWritesTheDebriefMarkersAndAuthor) {
  SensitiveSession session = started(4500);
  const auto start_point = base::timefmt::to_time_point(session.started_at);
  session.markers = {make_marker("Legal joined", start_point + std::chrono::seconds(3)),
                     make_marker("Vote taken", start_point + std::chrono::seconds(7269))};
  ASSERT_TRUE(save_session(session));
  config::Config c = config();
  c.identity.name = "Ana Ruiz";
  SensitiveDebrief debrief;
  debrief.summary = "  We agreed to wait.\n";
  debrief.decisions = {" Hold the offer ", ""};
  debrief.action_items = {"Call legal", "   "};

  auto result = stop(debrief, c);
  ASSERT_TRUE(result) << result.error().text();
  const Note note = read_note(result->path);
  EXPECT_EQ(note.fm.duration, "75m 0s");
  EXPECT_EQ(note.fm.recorded_by, "Ana Ruiz");
  EXPECT_EQ(note.fm.debrief, std::nullopt);
  note::markdown::Decision decision;
  decision.text = "Hold the offer";
  EXPECT_EQ(note.fm.decisions, std::vector<note::markdown::Decision>{decision});
  // Lowercase "unassigned": what the readers of action items test for.
  note::markdown::ActionItem item;
  item.assignee = "unassigned";
  item.task = "Call legal";
  item.status = "open";
  EXPECT_EQ(note.fm.action_items, std::vector<note::markdown::ActionItem>{item});
  EXPECT_THAT(note.text, HasSubstr("assignee: unassigned\n"));
  EXPECT_EQ(note.body,
            "\n## Summary\n\nWe agreed to wait.\n\n"
            "## Notes\n\n- [0:03] Legal joined\n- [121:09] Vote taken\n\n"
            "## Transcript\n\nAudio was not captured for this sensitive meeting.\n");
}

TEST_F(Sensitive, StopWithoutSessionOrWritableFolder) {
  EXPECT_EQ(failure_text(stop(std::nullopt, config())), "no sensitive meeting in progress");

  SensitiveSession session = started(60);
  session.markers = {make_marker("kept", now)};
  ASSERT_TRUE(save_session(session));
  const std::string before = read_text(session_file());
  write_text(meetings(), "a file where the meetings folder should be");
  EXPECT_THAT(failure_text(stop(std::nullopt, config())),
              HasSubstr("output directory does not exist and could not be created: "));
  EXPECT_EQ(read_text(session_file()), before);
  EXPECT_TRUE(is_active());

  fs::remove(meetings());
  auto retried = stop(std::nullopt, config());
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_THAT(read_text(retried->path), HasSubstr("\n- [1:00] kept\n"));
}

// A stop whose removal failed after the note was written finishes the removal when
// retried and returns the same note instead of writing a second one.
TEST_F(Sensitive, RetriedStopAfterAFailedRemovalWritesNoSecondNote) {
  ASSERT_TRUE(save_session(started(60)));
  const fs::path held = dir / "held.json";
  int reached = 0;
  seam::ScopedHook hook([&](std::string_view point) {
    if (point != "removing session" || reached++ > 0) return;
    fs::rename(session_file(), held);
    fs::create_directories(session_file() / "blocker");  // unlink now fails
  });
  auto failed = stop(std::nullopt, config());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<SensitiveError::Other>(failed.error().value));
  const auto written = notes();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_THAT(read_text(held), HasSubstr("\"stopped_note\""));

  fs::remove_all(session_file());
  fs::rename(held, session_file());
  // Over as far as everyone else is concerned.
  EXPECT_FALSE(is_active());
  EXPECT_TRUE(ensure_inactive_for_recording());
  EXPECT_EQ(failure_text(add_marker("late")), "no sensitive meeting in progress");

  SensitiveDebrief debrief;
  debrief.summary = "different this time";
  auto retried = stop(debrief, config());
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_EQ(retried->path, written[0]);
  EXPECT_EQ(retried->title, "Board review");
  EXPECT_EQ(retried->words, 8u);
  EXPECT_EQ(notes(), written);
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_EQ(failure_text(stop(std::nullopt, config())), "no sensitive meeting in progress");
}

// ---- Reading the session file ---------------------------------------------------------------

TEST_F(Sensitive, SessionFileReading) {
  ScopedTz utc{"UTC0"};
  const base::timefmt::DateTime at{2025, 3, 4, 9, 15, 27, 0, 0};
  struct Case {
    std::string text;
    std::optional<SensitiveSession> want;
  };
  const Case cases[] = {
      {R"({"id":"s","title":"T","started_at":"2025-03-04T10:15:27+01:00"})", session_of("s", "T", at)},
      {R"(["s","T","2025-03-04T09:15:27Z"])", session_of("s", "T", at)},
      {R"({"id":"s","title":"T","started_at":"2025-03-04T09:15:27Z","owner_pid":0,"markers":[],"mood":{"x":1}})",
       session_of("s", "T", at)},
      {R"({"id":"s","title":"T","started_at":"2025-03-04T09:15:27Z",)"
       R"("markers":[{"timestamp":"2025-03-04T09:16:27Z","text":"m"}]})",
       session_of("s", "T", at, 0, {{{2025, 3, 4, 9, 16, 27, 0, 0}, "m"}})},
      {R"({"id":"s","title":"T"})", std::nullopt},
      {R"(["s","T"])", std::nullopt},
      {R"({"id":"s","title":"T","started_at":"2025-03-04T09:15:27Z","owner_pid":-1})", std::nullopt},
      {R"({"id":"s","title":"T","started_at":"2025-03-04T09:15:27Z","owner_pid":null})", std::nullopt},
      {R"({"id":"s","title":"T","started_at":"2025-03-04T09:15:27Z","markers":[{"text":"m"}]})", std::nullopt},
      {"{", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    put_session(c.text);
    EXPECT_EQ(active_session(), c.want) << c.text;
    EXPECT_EQ(read_text(session_file()), c.text);  // never touched by a reader
  }
  fs::remove(session_file());
  EXPECT_EQ(active_session(), std::nullopt);
  EXPECT_TRUE(ensure_inactive_for_recording());
}

// Only a process known to be gone makes a session stale, and ids no owner can have are
// never signalled. The unlocked reader deletes nothing: the file may be a session
// another process has just started.
// A session with an owner runs while its owner holds the owner's file, whatever pid the
// session names: the pid of a killed owner comes back to other processes, and to the
// next start in a pid namespace.
TEST_F(Sensitive, OwnerLiveness) {
  orvane::test_support::ChildProcess unrelated(orvane::test_support::sleep_argv());
  const struct {
    std::string name;
    std::uint32_t owner;
    bool held;  // some process holds the owner's file
    bool active;
  } cases[] = {
      {"this process, holding it", own_pid(), true, true},
      {"this process's pid, left by a killed run", own_pid(), false, false},
      {"0: no owner to check", 0, false, true},
      {"another process holding it", 4242, true, true},
      {"a live process that does not hold it", unrelated.pid(), false, false},
      {"exited process", orvane::test_support::dead_pid(), false, false},
      {"1: init", 1, false, false},
      {"negative as pid_t", 2147483648u, false, false},
      {"largest u32", 4294967295u, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)storage::pid::remove_pid_file(owner_path());
    std::optional<orvane::test_support::LockHolder> other;
    SensitiveSession session = started(5, c.owner == own_pid() ? 4242 : c.owner);
    session.owner_pid = c.owner;
    if (c.held && c.owner == own_pid()) ASSERT_TRUE(storage::pid::create_pid_file(owner_path()));
    if (c.held && c.owner != own_pid()) other.emplace(owner_path(), std::to_string(c.owner));
    ASSERT_TRUE(save_session(session));
    const std::string before = read_text(session_file());
    EXPECT_EQ(is_active(), c.active);
    EXPECT_EQ(failure_text(ensure_inactive_for_recording()),
              c.active ? "sensitive meeting already active: Board review" : "succeeded");
    EXPECT_EQ(read_text(session_file()), before);
  }
  (void)storage::pid::remove_pid_file(owner_path());
}

// A starter that exits at once (a command) leaves a session nobody owns: it stays active
// after the starter is gone, where one owned by the starter would go stale with it.
TEST_F(Sensitive, ASessionWithoutOwnerOutlivesItsStarter) {
  for (const SessionOwner owner : {SessionOwner::None, SessionOwner::ThisProcess}) {
    orvane::test_support::ForkedChild starter([owner] { return start("Board", owner) ? 0 : 1; });
    ASSERT_EQ(starter.wait(), 0);
    const auto active = active_session();
    EXPECT_EQ(active.has_value(), owner == SessionOwner::None);
    if (active) {
      EXPECT_EQ(active->owner_pid, 0u);
      ASSERT_TRUE(add_marker("noted"));
      ASSERT_TRUE(stop(std::nullopt, config()));
    } else {
      ASSERT_TRUE(start("next"));  // the stale one is saved
      ASSERT_TRUE(stop(std::nullopt, config()));
    }
  }
}

// ---- Stale and unreadable files at the next start -------------------------------------------

// A session whose owner died holds the user's markers: the next start, or a stop, makes
// its note from them, as its own stop would have, its duration running to its last
// marker; and so does each session an older version set aside as
// "sensitive-session.stale-<id>.json" (numbered when the name was taken), which nothing
// read. Each becomes one note, once: nothing is left for nobody to read, and the next
// start and stop save only their own meeting.
TEST_F(Sensitive, ASessionWhoseOwnerDiedBecomesItsNote) {
  enum class Next : std::uint8_t { Start, Stop };
  const struct Row {
    const char* name;
    bool running;        // a dead owner's session in sensitive-session.json
    int set_aside;       // sessions an older version moved aside
    Next next;
  } rows[] = {
      {"a dead owner's session, then a start", true, 0, Next::Start},
      {"a dead owner's session, then a stop", true, 0, Next::Stop},
      {"set aside by an older version, then a start", false, 2, Next::Start},
      {"both, then a stop", true, 2, Next::Stop},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& note : notes()) fs::remove(note);
    // What an older version's start left: the session moved aside, under its id, and
    // under a numbered name once the id's was taken.
    std::vector<std::string> said;
    for (int i = 0; i < row.set_aside; ++i) {
      SensitiveSession earlier = started(1200, orvane::test_support::dead_pid());
      earlier.title = fmt::format("Offsite {}", i + 1);
      said.push_back(fmt::format("offsite point {}", i + 1));
      earlier.markers = {make_marker(said.back(), now - std::chrono::seconds(1200 - 60 * (i + 1)))};
      ASSERT_TRUE(save_session(earlier));
      const std::string aside = "sensitive-session.stale-" + earlier.id + (i == 0 ? "" : fmt::format("-{}", i + 1));
      fs::rename(session_file(), data() / (aside + ".json"));
    }
    if (row.running) {
      SensitiveSession crashed = started(600, orvane::test_support::dead_pid());
      crashed.markers = {make_marker("said in confidence", now - std::chrono::seconds(480))};
      ASSERT_TRUE(save_session(crashed));
    }
    ASSERT_FALSE(is_active());

    std::vector<note::markdown::WriteResult> saved;
    if (row.next == Next::Start) {
      auto fresh = start("Next", SessionOwner::ThisProcess, &saved);
      ASSERT_TRUE(fresh) << fresh.error().text();
      EXPECT_EQ(active_session(), *fresh);
    } else {
      auto stopped = stop(std::nullopt, config());
      ASSERT_TRUE(stopped) << stopped.error().text();
      saved.push_back(std::move(*stopped));
      EXPECT_FALSE(fs::exists(session_file()));
    }
    const std::size_t earlier_notes = (row.running ? 1 : 0) + static_cast<std::size_t>(row.set_aside);
    EXPECT_EQ(notes().size(), earlier_notes);
    if (row.next == Next::Start) EXPECT_EQ(saved.size(), earlier_notes);
    std::vector<std::string> bodies;
    for (const auto& note : notes()) bodies.push_back(read_note(note).body);
    if (row.running) {
      const Note written = read_note(saved.front().path);
      EXPECT_EQ(written.fm.title, "Board review");
      EXPECT_EQ(written.fm.duration, "2m 0s");
      EXPECT_THAT(written.body, HasSubstr("[2:00] said in confidence"));
    }
    for (std::size_t i = 0; i < said.size(); ++i)
      EXPECT_EQ(std::ranges::count_if(bodies, [&](const std::string& body) {
                  return body.find(fmt::format("[{}:00] {}", i + 1, said[i])) != std::string::npos;
                }),
                1)
          << said[i];
    for (const auto& name : data_entries()) EXPECT_FALSE(name.starts_with("sensitive-session.stale-")) << name;

    // Once: the next start and stop add their own meeting only.
    if (row.next == Next::Stop) ASSERT_TRUE(start("Next"));
    ASSERT_TRUE(stop(std::nullopt, config()));
    EXPECT_EQ(notes().size(), earlier_notes + 1);
  }
}

TEST_F(Sensitive, StartKeepsAnUnreadableSessionFileAside) {
  put_session("{\"id\": \"half");
  ASSERT_TRUE(start("Fresh"));
  int broken = 0;
  for (const auto& name : data_entries())
    if (name.starts_with("sensitive-session.json.broken-")) {
      ++broken;
      EXPECT_EQ(read_text(data() / name), "{\"id\": \"half");
    }
  EXPECT_EQ(broken, 1);
}

// ---- Saving --------------------------------------------------------------------------------

TEST_F(Sensitive, SavedFormIsPrettyInKeyOrder) {
  SensitiveSession session =
      session_of("sensitive-20250304101527-42", "Board", {2025, 3, 4, 10, 15, 27, 512000000, 3600}, 42);
  ASSERT_TRUE(save_session(session));
  EXPECT_EQ(read_text(session_file()),
            "{\n"
            "  \"id\": \"sensitive-20250304101527-42\",\n"
            "  \"title\": \"Board\",\n"
            "  \"started_at\": \"2025-03-04T10:15:27.512+01:00\",\n"
            "  \"owner_pid\": 42,\n"
            "  \"markers\": []\n"
            "}");
  ScopedTz utc{"UTC0"};
  session.started_at = base::timefmt::to_local(session.started_at);
  session.markers = {{base::timefmt::to_local(base::timefmt::DateTime{2025, 3, 4, 10, 16, 0, 0, 3600}), "x"}};
  ASSERT_TRUE(save_session(session));
  EXPECT_EQ(read_text(session_file()),
            "{\n"
            "  \"id\": \"sensitive-20250304101527-42\",\n"
            "  \"title\": \"Board\",\n"
            "  \"started_at\": \"2025-03-04T09:15:27.512Z\",\n"
            "  \"owner_pid\": 42,\n"
            "  \"markers\": [\n"
            "    {\n"
            "      \"timestamp\": \"2025-03-04T09:16:00Z\",\n"
            "      \"text\": \"x\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(mode_of(session_file()), 0600u);
}

// The new session is written whole to a private temporary file and renamed over the old
// one; a write that fails before the rename leaves the old file as it was.
TEST_F(Sensitive, SaveReplacesThroughAPrivateTemporaryFile) {
  const SensitiveSession first = started(5);
  ASSERT_TRUE(save_session(first));
  const std::string old_text = read_text(session_file());
  SensitiveSession second = first;
  second.title = "Renamed";

  int temporaries = 0;
  {
    seam::ScopedHook hook([&](std::string_view point) {
      if (point != "replacing session") return;
      EXPECT_EQ(read_text(session_file()), old_text);
      for (const auto& e : fs::directory_iterator(data()))
        if (e.path().filename().native().starts_with(".tmp")) {
          ++temporaries;
          EXPECT_EQ(mode_of(e.path()), 0600u);
          EXPECT_THAT(read_text(e.path()), HasSubstr("\"Renamed\""));
        }
    });
    ASSERT_TRUE(save_session(second));
  }
  EXPECT_EQ(temporaries, 1);
  EXPECT_EQ(active_session(), second);

  const std::string current = read_text(session_file());
  seam::ScopedHook hook([&](std::string_view point) {
    if (point != "replacing session") return;
    for (const auto& e : fs::directory_iterator(data()))
      if (e.path().filename().native().starts_with(".tmp")) fs::remove(e.path());
  });
  second.title = "Lost";
  auto failed = save_session(second);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_text(session_file()), current);
  EXPECT_EQ(data_entries(), (std::vector<std::string>{"sensitive-session.json", "sensitive-session.pid"}));
}

// ---- Across processes ----------------------------------------------------------------------

TEST_F(Sensitive, LockSerialisesProcesses) {
  fs::create_directories(data());
  const int fd = ::open((data() / "sensitive-session.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  orvane::test_support::Signal starting;
  orvane::test_support::ForkedChild child([&] {
    starting.raise();
    return start("From the other process") ? 0 : 1;
  });
  ASSERT_TRUE(starting.wait());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(session_file()));  // still waiting for the lock
  ::flock(fd, LOCK_UN);
  ::close(fd);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_THAT(read_text(session_file()), HasSubstr("From the other process"));
}

}  // namespace
}  // namespace orvane::note::sensitive
