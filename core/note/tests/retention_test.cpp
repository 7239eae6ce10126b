// Audio retention: the verdict on each note's audio, the walks of the meetings and
// recovery folders, the report's JSON, and an apply that re-judges every candidate and
// removes only the file the preview saw.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/retention.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::retention {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTz;
using test_support::TempDir;
using test_support::write_text;

using std::chrono::days;
using std::chrono::hours;

base::timefmt::DateTime utc(const std::string& text) { return *base::timefmt::parse_rfc3339(text); }

class Retention : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv data_env{"ORVANE_DATA_DIR", (home.path() / "data").string()};
  ScopedTz tz{"CET-1"};
  fs::path meetings = home.path() / "meetings";
  fs::path data = home.path() / "data";
  config::Config config = configured(meetings);
  base::timefmt::DateTime now = utc("2026-03-31T12:00:00Z");

  static config::Config configured(const fs::path& meetings) {
    config::Config c;
    c.output_dir = meetings;
    return c;
  }

  void SetUp() override {
    fs::create_directories(meetings);
    fs::create_directories(data);
  }

  // A date `age` before `now`, as a note writes it.
  std::string dated(std::chrono::seconds age) const {
    return base::timefmt::format_rfc3339(base::timefmt::to_utc(base::timefmt::to_time_point(now) - age));
  }

  // A meeting note dated `age` ago with extra front matter lines, and its WAV of `bytes`.
  fs::path meeting(const std::string& relative, std::chrono::seconds age, const std::string& extra = "",
                   std::size_t bytes = 10) {
    const fs::path note = meetings / relative;
    fs::create_directories(note.parent_path());
    write_text(note, "---\ntitle: Sync\ntype: meeting\ndate: " + dated(age) + "\n" + extra +
                         "---\n\n## Transcript\n\n[00:00:01] hello\n");
    if (bytes != 0) file(fs::path(note).replace_extension(".wav"), bytes);
    return note;
  }

  static fs::path file(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    write_text(path, std::string(bytes, 'a'));
    return path;
  }

  RetentionReport preview() const { return preview_audio_retention(config, now); }
  RetentionApplyResult apply(const RetentionReport& report) const {
    return apply_audio_retention(report, config, now);
  }
};

std::vector<fs::path> paths_of(const RetentionReport& report) {
  std::vector<fs::path> out;
  for (const auto& item : report.items) out.push_back(item.path);
  return out;
}

TEST(RetentionAudioArtifact, ExtensionsAndNames) {
  struct Case {
    const char* path;
    bool audio;
  };
  const Case cases[] = {
      {"/m/a.wav", true},   {"/m/a.WAV", true},     {"a.m4a", true},      {"/m/a.b.Mp3", true},
      {"/m/a.ogg", true},   {"/m/a.mov", true},     {"/m/a.webm", true},  {"/m/.wav", false},
      {"/m/a.wave", false}, {"/m/a.md", false},     {"/m/wav", false},    {"/m/a.", false},
      {"/m/..", false},     {"/m/a.wav/", false},   {"", false},          {"/m/.a.embeddings", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_audio_artifact(c.path), c.audio) << c.path;
}

TEST_F(Retention, ClassWindowPinAndAgeDecideEachNote) {
  struct Case {
    std::string extra;
    std::chrono::seconds age;
    RetentionClass retention_class;
    RetentionAction action;
    std::string reason;
    std::int64_t age_days;
  };
  using enum RetentionClass;
  using enum RetentionAction;
  const Case cases[] = {
      {"", days(31), Successful, DeleteCandidate, "successful recording audio older than 30 days", 31},
      {"", days(30) + hours(23), Successful, Keep, "within 30 day retention window", 30},
      {"status: complete\n", days(30), Successful, Keep, "within 30 day retention window", 30},
      {"sensitivity: restricted\n", days(8), Restricted, DeleteCandidate,
       "restricted (sensitive) audio older than 7 days", 8},
      {"status: no-speech\nsensitivity: restricted\n", days(8), Restricted, DeleteCandidate,
       "restricted (sensitive) audio older than 7 days", 8},
      {"sensitivity: restricted\n", days(7), Restricted, Keep, "within 7 day retention window", 7},
      {"sensitivity: normal\nstatus: no-speech\n", days(60), Failed, Keep, "within 90 day retention window", 60},
      {"status: no-speech\n", days(91), Failed, DeleteCandidate, "failed/needs-review audio older than 90 days", 91},
      {"status: degraded\n", days(45), Successful, DeleteCandidate, "successful recording audio older than 30 days",
       45},
      {"", -days(5), Successful, Keep, "within 30 day retention window", 0},
      {"audio_retention: PINNED\n", days(400), Successful, Keep, "audio retention pinned in frontmatter", 400},
      {"audio_retention: 'Pinned'\n", days(400), Successful, Keep, "audio retention pinned in frontmatter", 400},
      {"keep_audio: true\nsensitivity: restricted\n", days(400), Restricted, Keep,
       "audio retention pinned in frontmatter", 400},
      {"keep_audio: \"true\"\n", days(400), Successful, DeleteCandidate,
       "successful recording audio older than 30 days", 400},
      {"keep_audio: false\n", days(400), Successful, DeleteCandidate, "successful recording audio older than 30 days",
       400},
      {"audio_retention: keep\n", days(400), Successful, DeleteCandidate,
       "successful recording audio older than 30 days", 400},
      {"audio_retention: [pinned]\n", days(400), Successful, DeleteCandidate,
       "successful recording audio older than 30 days", 400},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const fs::path note = meeting("case.md", c.age, c.extra);
    const auto report = preview();
    ASSERT_EQ(report.items.size(), 1u) << c.extra;
    const auto& item = report.items[0];
    EXPECT_EQ(item.retention_class, c.retention_class) << i;
    EXPECT_EQ(item.action, c.action) << i;
    EXPECT_EQ(item.reason, c.reason) << i;
    EXPECT_EQ(item.age_days, c.age_days) << i;
    EXPECT_EQ(item.markdown_path, note) << i;
  }
}

TEST_F(Retention, PinsAreIgnoredWhenTheSettingIsOffAndWindowsComeFromTheConfiguration) {
  config.retention.keep_pinned_audio = false;
  config.retention.successful_audio_days = 400;
  config.retention.restricted_audio_days = 1;
  meeting("a.md", days(401), "audio_retention: pinned\n");
  meeting("b.md", days(2), "keep_audio: true\nsensitivity: restricted\n");
  meeting("c.md", days(400), "keep_audio: true\n");
  std::map<std::string, std::string> reasons;
  for (const auto& item : preview().items) reasons[item.path.filename()] = item.reason;
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                         {"a.wav", "successful recording audio older than 400 days"},
                         {"b.wav", "restricted (sensitive) audio older than 1 days"},
                         {"c.wav", "within 400 day retention window"}}));
}

TEST_F(Retention, MeetingsFarInTheFutureOrPastStillGetTheirAge) {
  const fs::path future = meetings / "future.md";
  write_text(future, "---\ntitle: Later\ntype: meeting\ndate: 3023-01-01T00:00:00Z\n---\n");
  file(meetings / "future.wav", 3);
  const fs::path old = meetings / "old.md";
  write_text(old, "---\ntitle: Earlier\ntype: meeting\ndate: 1700-01-01T00:00:00Z\n---\n");
  file(meetings / "old.wav", 3);
  const auto report = preview();
  ASSERT_EQ(report.items.size(), 2u);
  for (const auto& item : report.items) {
    const bool is_future = item.markdown_path == future;
    EXPECT_EQ(item.action, is_future ? RetentionAction::Keep : RetentionAction::DeleteCandidate);
    EXPECT_EQ(item.age_days, is_future ? 0 : 119'158);
  }
}

TEST_F(Retention, EveryAudioFileOfANoteInCaptureOrderWithSizesFollowingLinks) {
  const fs::path note = meeting("2026/standup.md", days(40), "", 0);
  file(meetings / "2026/standup.wav", 11);
  file(meetings / "2026/standup.system.wav", 13);
  file(meetings / "2026/standup.mov", 17);
  file(meetings / "2026/.standup.embeddings", 19);  // speaker side file, not audio
  file(meetings / "2026/other.wav", 23);            // no note claims it, not a recovery folder
  const fs::path elsewhere = file(home.path() / "elsewhere.wav", 29);
  fs::create_symlink(elsewhere, meetings / "2026/standup.voice.wav");
  fs::create_directory(meetings / "2026/standup.voice.wav.d");

  const auto report = preview();
  ASSERT_EQ(paths_of(report), (std::vector<fs::path>{meetings / "2026/standup.wav",
                                                     meetings / "2026/standup.voice.wav",
                                                     meetings / "2026/standup.system.wav",
                                                     meetings / "2026/standup.mov"}));
  std::vector<std::uint64_t> bytes;
  for (const auto& item : report.items) {
    bytes.push_back(item.bytes);
    EXPECT_EQ(item.markdown_path, note);
    EXPECT_EQ(item.action, RetentionAction::DeleteCandidate);
  }
  EXPECT_EQ(bytes, (std::vector<std::uint64_t>{11, 29, 13, 17}));
  EXPECT_EQ(report.totals, (RetentionTotals{70, 70, 4, 4}));
}

TEST_F(Retention, NotesAnywhereBelowCountButUnreadableNotesAndLinksDoNot) {
  meeting("archive/2024/q1/old.md", days(100));
  meeting("failed/retry.md", days(100));
  meeting(".hidden/x.md", days(100));
  meeting("no-front-matter.md", days(100));
  write_text(meetings / "no-front-matter.md", "# Just a heading\n");
  meeting("missing-title.md", days(100));
  write_text(meetings / "missing-title.md", "---\ntype: meeting\ndate: 2026-01-01T00:00:00Z\n---\n");
  meeting("bad-utf8.md", days(100));
  write_text(meetings / "bad-utf8.md", "---\ntitle: \xff\ntype: meeting\ndate: 2026-01-01T00:00:00Z\n---\n");
  meeting("notes.txt", days(100));  // not a note, only its audio is there

  // A linked note and a linked folder are not followed.
  const fs::path outside = home.path() / "outside";
  fs::create_directories(outside);
  const fs::path real = meeting("../outside/real.md", days(100));
  fs::create_symlink(real, meetings / "linked.md");
  file(meetings / "linked.wav", 5);
  fs::create_directory_symlink(outside, meetings / "linked-folder");

  std::vector<fs::path> found = paths_of(preview());
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<fs::path>{meetings / ".hidden/x.wav", meetings / "archive/2024/q1/old.wav",
                                          meetings / "failed/retry.wav"}));
}

TEST_F(Retention, AMissingMeetingsFolderGivesAnEmptyReport) {
  fs::remove_all(meetings);
  const auto report = preview();
  EXPECT_TRUE(report.items.empty());
  EXPECT_EQ(report.totals, RetentionTotals{});
  EXPECT_EQ(report.output_dir, meetings);
}

TEST_F(Retention, RecoveryFoldersListUnclaimedAudioTwoLevelsDownAsScratch) {
  file(data / "native-captures/a.m4a", 1);
  file(data / "jobs/job-1/b.MOV", 2);
  file(data / "jobs/job-1/notes.txt", 3);
  file(meetings / "failed-captures/c.wav", 4);
  file(meetings / "failed-captures/one/d.wav", 5);
  file(meetings / "failed-captures/one/two/e.wav", 6);
  fs::create_symlink(meetings / "failed-captures/c.wav", meetings / "failed-captures/link.wav");
  // A note inside the folder claims its own audio, which is then not scratch.
  meeting("failed-captures/kept.md", days(40), "", 7);

  const auto report = preview();
  // Folders in their fixed order; within one, the listing's order.
  auto found = paths_of(report);
  ASSERT_EQ(found.size(), 5u);
  std::sort(found.begin() + 3, found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{meetings / "failed-captures/kept.wav", data / "native-captures/a.m4a",
                                          data / "jobs/job-1/b.MOV", meetings / "failed-captures/c.wav",
                                          meetings / "failed-captures/one/d.wav"}));
  EXPECT_EQ(report.items[0].retention_class, RetentionClass::Successful);
  for (std::size_t i = 1; i < report.items.size(); ++i) {
    const auto& item = report.items[i];
    EXPECT_EQ(item.retention_class, RetentionClass::RuntimeScratch);
    EXPECT_EQ(item.action, RetentionAction::Keep);
    EXPECT_EQ(item.reason, runtime_scratch_reason);
    EXPECT_FALSE(item.markdown_path);
    EXPECT_FALSE(item.age_days);
  }
  EXPECT_EQ(report.totals, (RetentionTotals{19, 7, 5, 1}));

  // Scratch is never touched by apply.
  const auto result = apply(report);
  EXPECT_EQ(result.deleted, std::vector<fs::path>{meetings / "failed-captures/kept.wav"});
  EXPECT_TRUE(result.errors.empty());
  EXPECT_TRUE(fs::exists(meetings / "failed-captures/c.wav"));
  EXPECT_TRUE(fs::exists(data / "native-captures/a.m4a"));
}

TEST_F(Retention, ReportJson) {
  meeting("a.md", days(31), "", 4);
  file(meetings / "failed-captures/s.wav", 6);
  auto report = preview();
  const std::string expected =
      R"({"generated_at":"2026-03-31T13:00:00+01:00","output_dir":")" + meetings.string() +
      R"(","items":[{"path":")" + (meetings / "a.wav").string() +
      R"(","bytes":4,"class":"successful","action":"delete-candidate",)"
      R"("reason":"successful recording audio older than 30 days","markdown_path":")" +
      (meetings / "a.md").string() + R"(","age_days":31},{"path":")" + (meetings / "failed-captures/s.wav").string() +
      R"(","bytes":6,"class":"runtime-scratch","action":"keep",)"
      R"("reason":"runtime/recovery scratch is inventoried but not auto-deleted yet"}],)"
      R"("totals":{"raw_audio_bytes":10,"delete_candidate_bytes":4,"raw_audio_files":2,"delete_candidate_files":1}})";
  EXPECT_EQ(to_json(report).dump(), expected);

  RetentionApplyResult result{{meetings / "a.wav"}, {{meetings / "b\xff.wav", "gone"}}};
  EXPECT_EQ(to_json(result).dump(), R"({"deleted":[")" + (meetings / "a.wav").string() +
                                        R"("],"errors":[{"path":")" + (meetings / "b\xef\xbf\xbd.wav").string() +
                                        R"(","error":"gone"}]})");
  EXPECT_EQ(retention_class_name(RetentionClass::Failed), "failed-or-needs-review");
  EXPECT_EQ(to_json(RetentionReport{}).at("totals").dump(),
            R"({"raw_audio_bytes":0,"delete_candidate_bytes":0,"raw_audio_files":0,"delete_candidate_files":0})");
}

// The time the preview was given, in local time: a fraction only when there is one, and
// "Z" where the offset is zero. A path that is not UTF-8 cannot be written unchanged, so
// the checked writer refuses the whole report rather than name a file that is not there.
TEST_F(Retention, ReportJsonTimeFormsAndPathsThatAreNotUtf8) {
  struct Case {
    const char* tz;
    const char* at;
    const char* written;
  };
  for (const auto& c : {Case{"UTC0", "2026-03-31T12:00:00Z", "2026-03-31T12:00:00Z"},
                        Case{"UTC0", "2026-03-31T12:00:00.250Z", "2026-03-31T12:00:00.250Z"},
                        Case{"CET-1", "2026-03-31T12:00:00.000001Z", "2026-03-31T13:00:00.000001+01:00"}}) {
    SCOPED_TRACE(c.at);
    ScopedTz zone(c.tz);
    RetentionReport report;
    report.generated_at = utc(c.at);
    EXPECT_EQ(to_json(report).at("generated_at"), c.written);
  }
  meeting("a.md", days(3));
  const auto clean = checked_json(preview());
  ASSERT_TRUE(clean) << clean.error().text();
  EXPECT_EQ(clean->at("items").size(), 1u);
  file(meetings / "failed-captures/b\xff.wav", 6);
  const auto refused = checked_json(preview());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "path contains invalid UTF-8 characters");
}

// ---- Apply ------------------------------------------------------------------------

TEST_F(Retention, ApplyRemovesCandidatesOnlyAndLeavesNotesAndKeptAudio) {
  const fs::path old = meeting("old.md", days(45));
  file(meetings / "old.system.wav", 3);
  meeting("fresh.md", days(2));
  const auto report = preview();
  ASSERT_EQ(report.totals.delete_candidate_files, 2u);
  const auto result = apply(report);
  EXPECT_EQ(result.deleted, (std::vector<fs::path>{meetings / "old.wav", meetings / "old.system.wav"}));
  EXPECT_TRUE(result.errors.empty());
  EXPECT_FALSE(fs::exists(meetings / "old.wav"));
  EXPECT_TRUE(fs::exists(old));
  EXPECT_TRUE(fs::exists(meetings / "fresh.wav"));
  EXPECT_TRUE(fs::exists(meetings / "fresh.md"));

  // Nothing is left to do: a second preview and apply change nothing.
  const auto again = apply(preview());
  EXPECT_TRUE(again.deleted.empty());
  EXPECT_TRUE(again.errors.empty());
}

TEST_F(Retention, ApplyWithoutCandidatesDoesNothing) {
  meeting("fresh.md", days(1));
  EXPECT_EQ(apply(preview()), RetentionApplyResult{});
  EXPECT_EQ(apply(RetentionReport{}), RetentionApplyResult{});
  EXPECT_TRUE(fs::exists(meetings / "fresh.wav"));
}

TEST_F(Retention, ApplyRejudgesEachCandidateAgainstTheNoteAsItIsNow) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& note)> meanwhile;
    std::string error;
  };
  auto rewrite = [&](const std::string& extra, std::chrono::seconds age) {
    return [=, this](const fs::path& note) {
      write_text(note, "---\ntitle: Sync\ntype: meeting\ndate: " + dated(age) + "\n" + extra + "---\n");
    };
  };
  const Case cases[] = {
      {"pinned", rewrite("audio_retention: pinned\n", days(45)),
       "audio retention no longer applies: pinned in frontmatter"},
      {"kept", rewrite("keep_audio: true\n", days(45)), "audio retention no longer applies: pinned in frontmatter"},
      {"redated", rewrite("", days(3)), "audio retention no longer applies: within 30 day retention window"},
      {"no-speech", rewrite("status: no-speech\n", days(45)),
       "audio retention no longer applies: within 90 day retention window"},
      {"note-gone", [](const fs::path& note) { fs::remove(note); },
       "audio retention no longer applies: the note is missing or unreadable"},
      {"note-broken", [](const fs::path& note) { write_text(note, "---\ntitle: [\n---\n"); },
       "audio retention no longer applies: the note is missing or unreadable"},
      {"audio-gone", [](const fs::path& note) { fs::remove(fs::path(note).replace_extension(".wav")); },
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const fs::path note = meeting(c.name + ".md", days(45));
    const fs::path audio = meetings / (c.name + ".wav");
    const auto report = preview();
    c.meanwhile(note);
    const auto result = apply(report);
    EXPECT_TRUE(result.deleted.empty()) << c.name;
    ASSERT_EQ(result.errors.size(), 1u) << c.name;
    EXPECT_EQ(result.errors[0], (RetentionError{audio, c.error})) << c.name;
    EXPECT_EQ(fs::exists(audio), c.name != "audio-gone") << c.name;
    fs::remove(note);
    fs::remove(audio);
  }
}

TEST_F(Retention, ApplyRemovesOnlyTheFileThePreviewSaw) {
  const fs::path victim = file(home.path() / "victim.wav", 10);
  struct Case {
    std::string name;
    std::function<void(const fs::path& audio)> meanwhile;
  };
  auto an_hour_later = [](const fs::path& audio) {
    fs::last_write_time(audio, fs::last_write_time(audio) + hours(1));
  };
  const Case cases[] = {
      {"replaced", [&](const fs::path& audio) {
         fs::rename(audio, home.path() / "aside.wav");
         file(audio, 10);  // same name and size, another file
       }},
      {"recreated", [&](const fs::path& audio) {
         fs::remove(audio);
         file(audio, 10);  // its inode number may well be the old one
         an_hour_later(audio);
       }},
      {"rewritten", [&](const fs::path& audio) {
         file(audio, 10);
         an_hour_later(audio);
       }},
      {"grown", [](const fs::path& audio) { file(audio, 11); }},
      {"linked", [&](const fs::path& audio) {
         fs::remove(audio);
         fs::create_symlink(victim, audio);
       }},
  };
  for (const auto& c : cases) {
    meeting(c.name + ".md", days(45));
    const fs::path audio = meetings / (c.name + ".wav");
    const auto report = preview();
    c.meanwhile(audio);
    const auto result = apply(report);
    EXPECT_TRUE(result.deleted.empty()) << c.name;
    EXPECT_EQ(result.errors, (std::vector<RetentionError>{{audio, "file changed since the preview"}})) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(audio))) << c.name;
    fs::remove(meetings / (c.name + ".md"));
    fs::remove(audio);
  }
  EXPECT_EQ(test_support::read_text(victim), std::string(10, 'a'));
}

TEST_F(Retention, ApplyNeverReachesThroughAFolderSwappedForALink) {
  meeting("2025/old.md", days(45));
  const auto report = preview();
  ASSERT_EQ(report.totals.delete_candidate_files, 1u);
  // The folder moves away and a link to it takes its name: same note, same file.
  fs::rename(meetings / "2025", home.path() / "moved");
  fs::create_directory_symlink(home.path() / "moved", meetings / "2025");
  const auto result = apply(report);
  EXPECT_TRUE(result.deleted.empty());
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].error, "policy directory is not a safe directory");
  EXPECT_TRUE(fs::exists(home.path() / "moved/old.wav"));
}

TEST_F(Retention, ALinkedAudioFileIsRemovedWithoutItsTarget) {
  meeting("linked.md", days(45), "", 0);
  const fs::path target = file(home.path() / "target.wav", 8);
  fs::create_symlink(target, meetings / "linked.wav");
  const auto report = preview();
  ASSERT_EQ(report.items.size(), 1u);
  EXPECT_EQ(report.items[0].bytes, 8u);
  const auto result = apply(report);
  EXPECT_EQ(result.deleted, std::vector<fs::path>{meetings / "linked.wav"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(meetings / "linked.wav")));
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(Retention, ApplyRefusesItemsItCannotTieToTheFileAndNoteThePreviewSaw) {
  meeting("old.md", days(45));
  const fs::path audio = meetings / "old.wav";
  const RetentionItem base = preview().items.at(0);
  auto item_with = [&](auto change) {
    RetentionItem item = base;
    change(item);
    return item;
  };
  struct Case {
    RetentionItem item;
    std::string error;
  };
  const Case cases[] = {
      // A report put together by hand carries no identity.
      {item_with([](RetentionItem& i) { i.seen.reset(); }), "file changed since the preview"},
      {item_with([](RetentionItem& i) { i.markdown_path.reset(); }),
       "audio retention no longer applies: no note claims this file"},
      {item_with([&](RetentionItem& i) { i.path = meetings / "old.md"; }),
       "audio retention no longer applies: the note does not claim this file"},
      {item_with([&](RetentionItem& i) {
         i.path = home.path() / "old.wav";
         i.markdown_path = home.path() / "old.md";
       }),
       "audio retention no longer applies: the note is not in the meetings folder"},
  };
  for (const auto& c : cases) {
    RetentionReport report{now, meetings, {c.item}, {}};
    const auto result = apply(report);
    EXPECT_TRUE(result.deleted.empty()) << c.error;
    ASSERT_EQ(result.errors.size(), 1u) << c.error;
    EXPECT_EQ(result.errors[0].error, c.error);
  }
  EXPECT_TRUE(fs::exists(audio));
  EXPECT_TRUE(fs::exists(meetings / "old.md"));
}

TEST_F(Retention, OneRefusalDoesNotStopTheOtherCandidates) {
  meeting("a.md", days(45));
  meeting("b.md", days(45));
  meeting("c.md", days(45));
  const auto report = preview();
  ASSERT_EQ(report.totals.delete_candidate_files, 3u);
  fs::remove(meetings / "a.wav");
  write_text(meetings / "b.md",
             "---\ntitle: Sync\ntype: meeting\ndate: " + dated(days(45)) + "\nkeep_audio: true\n---\n");
  const auto result = apply(report);
  EXPECT_EQ(result.deleted, std::vector<fs::path>{meetings / "c.wav"});
  std::vector<fs::path> refused;
  for (const auto& error : result.errors) refused.push_back(error.path);
  std::ranges::sort(refused);
  EXPECT_EQ(refused, (std::vector<fs::path>{meetings / "a.wav", meetings / "b.wav"}));
  EXPECT_TRUE(fs::exists(meetings / "b.wav"));
}

TEST_F(Retention, ApplyJudgesWithTheConfigurationAndTimeItIsGiven) {
  meeting("a.md", days(45));
  const auto report = preview();
  config.retention.successful_audio_days = 60;
  auto result = apply(report);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].error, "audio retention no longer applies: within 60 day retention window");
  now = utc("2026-06-01T12:00:00Z");
  result = apply(report);
  EXPECT_EQ(result.deleted, std::vector<fs::path>{meetings / "a.wav"});
}

}  // namespace
}  // namespace orvane::note::retention
