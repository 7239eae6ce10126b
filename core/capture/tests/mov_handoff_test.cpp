// The pending `.mov`: every attach outcome as a table, the live-helper rules, discard,
// recovery and the marker's writing.
#include "orvane/capture/mov_handoff.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::capture::mov_handoff {
namespace {

struct Fixture {
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  std::map<std::string, JobFacts> jobs;
  std::vector<std::pair<std::string, std::string>> warnings;

  Fixture() {
    std::filesystem::create_directories(home / "data/native-captures");
    std::filesystem::create_directories(home / "meetings");
    job_services() = {[this](const std::string& id) -> std::optional<JobFacts> {
                        auto it = jobs.find(id);
                        return it == jobs.end() ? std::nullopt : std::optional(it->second);
                      },
                      [this](const std::string& id, const std::string& w) { warnings.emplace_back(id, w); }};
  }
  ~Fixture() { job_services() = {}; }

  std::filesystem::path source(const std::string& id) { return home / "data/native-captures" / (id + ".mov"); }
  void pending(const std::string& id, std::optional<std::uint32_t> pid = std::nullopt, bool mov = true) {
    if (mov) test_support::write_text(source(id), "real mov bytes");
    ASSERT_TRUE(write_marker({id, source(id), pid, false}));
  }
};

TEST(MovAttach, EveryOutcome) {
  Fixture f;
  const auto meetings = f.home / "meetings";
  const std::string placeholder(placeholder_text);
  struct Case {
    std::string id;
    std::function<void()> prepare;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"ok-voice",
       [&] {
         f.jobs["ok-voice"] = {(meetings / "2026-01-01-call.voice.wav").string(), "queued"};
         test_support::write_text(meetings / "2026-01-01-call.mov", placeholder);
       },
       "attached"},
      {"ok-upper",
       [&] {
         f.jobs["ok-upper"] = {(meetings / "b.MOV").string(), "transcribing"};
         test_support::write_text(meetings / "b.MOV", std::string(stem_anchor_text));
       },
       "attached"},
      {"no-job", [] {}, "no_job"},
      {"no-dest", [&] { f.jobs["no-dest"] = {(meetings / "c.wav").string(), "queued"}; }, "no_destination"},
      {"gone", [&] { f.jobs["gone"] = {(meetings / "d.mov").string(), "queued"}; }, "destination_gone"},
      {"real",
       [&] {
         f.jobs["real"] = {(meetings / "e.mov").string(), "queued"};
         test_support::write_text(meetings / "e.mov", placeholder.substr(0, placeholder.size() - 2) + "X\n");
       },
       "destination_not_placeholder"},
      {"long",
       [&] {
         f.jobs["long"] = {(meetings / "g.mov").string(), "queued"};
         test_support::write_text(meetings / "g.mov", std::string(65, 'x'));
       },
       "destination_not_placeholder"},
  };
  for (const auto& c : cases) {
    f.pending(c.id);
    c.prepare();
    const auto outcome = attach_pending_mov(c.id, std::string("container_finalize"), false);
    EXPECT_EQ(outcome_word(outcome), c.outcome) << c.id;
    EXPECT_FALSE(std::filesystem::exists(marker_path(c.id))) << c.id;
    EXPECT_EQ(std::filesystem::exists(f.source(c.id)), c.outcome != "attached") << c.id;
  }
  EXPECT_EQ(test_support::read_text(meetings / "2026-01-01-call.mov"), "real mov bytes");
  EXPECT_EQ(test_support::mode_of(meetings / "2026-01-01-call.mov") & 0777, 0600u);
  // The container warning only for the job still queued.
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0].first, "ok-voice");
  EXPECT_EQ(f.warnings[0].second,
            "The call's video container did not finalize cleanly (container_finalize); the notes use the audio stems.");

  f.pending("never-written", std::nullopt, false);
  EXPECT_EQ(outcome_word(attach_pending_mov("never-written", std::nullopt, false)), "no_mov");
  test_support::write_text(marker_path("broken"), "{not json");
  EXPECT_EQ(outcome_word(attach_pending_mov("broken", std::nullopt, false)), "unreadable_marker");
  EXPECT_EQ(outcome_word(attach_pending_mov("absent", std::nullopt, false)), "not_pending");
}

TEST(MovAttach, ALiveHelperDefersRecoveryButNotTheFollower) {
  Fixture f;
  test_support::ChildProcess helper(test_support::sleep_argv());
  f.jobs["live"] = {(f.home / "meetings/h.mov").string(), "queued"};
  test_support::write_text(f.home / "meetings/h.mov", std::string(placeholder_text));
  f.pending("live", helper.pid());
  auto recovered = recover_pending_movs();
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(outcome_word(recovered[0].second), "helper_running");
  EXPECT_TRUE(std::filesystem::exists(marker_path("live")));
  EXPECT_EQ(outcome_word(attach_pending_mov("live", std::nullopt, false)), "attached");
}

TEST(MovAttach, PidsThatCannotBeAHelperCountAsGone) {
  for (std::uint32_t pid : {0u, 1u, 2'147'483'648u, 4'000'000'000u}) {
    EXPECT_FALSE(helper_alive({"x", "/x.mov", pid, false})) << pid;
  }
  EXPECT_FALSE(helper_alive({"x", "/x.mov", std::nullopt, false}));
  EXPECT_TRUE(helper_alive({"x", "/x.mov", static_cast<std::uint32_t>(::getpid()), false}));
}

TEST(MovDiscard, WhileTheHelperRunsTheMovIsDeletedWhenItEnds) {
  Fixture f;
  auto helper = std::make_unique<test_support::ChildProcess>(test_support::sleep_argv());
  f.pending("d", helper->pid());
  discard_pending("d");
  EXPECT_NE(test_support::read_text(marker_path("d")).find("\"discarded\":true"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(f.source("d")));
  helper.reset();
  auto recovered = recover_pending_movs();
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(outcome_word(recovered[0].second), "discarded");
  EXPECT_FALSE(std::filesystem::exists(f.source("d")));

  f.pending("e");
  discard_pending("e");
  EXPECT_FALSE(std::filesystem::exists(marker_path("e")));
  EXPECT_FALSE(std::filesystem::exists(f.source("e")));
}

TEST(MovRecovery, AnUnlistableJobsFolderEndsAfterOnePass) {
  Fixture f;
  EXPECT_TRUE(recover_pending_movs().empty());
  // A loop that kept waiting would take the whole minute; one pass takes far less, even
  // on a busy machine.
  const auto t0 = std::chrono::steady_clock::now();
  recover_pending_movs_until_settled(std::chrono::minutes(1), std::chrono::milliseconds(100));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST(MovMarker, WrittenPrivatelyWithOptionalFieldsLeftOut) {
  Fixture f;
  ASSERT_TRUE(write_marker({"j1", "/x/j1.mov", std::nullopt, false}));
  EXPECT_EQ(test_support::read_text(marker_path("j1")), "{\"job_id\":\"j1\",\"source\":\"/x/j1.mov\"}");
  EXPECT_EQ(test_support::mode_of(marker_path("j1")) & 0777, 0600u);
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.home / "data/jobs")) entries += !e.path().empty();
  EXPECT_EQ(entries, 1u);
}

// The marker is replaced by rename and removed when settled, so its lock lives on a
// stable file; a second process must wait for it, then see the marker as it is now.
TEST(MovMarkerLock, APeerWaitsForTheHolderAndReadsTheReplacedMarker) {
  Fixture f;
  f.pending("j", std::nullopt, false);
  test_support::Signal locked;
  const auto released = f.home / "released";
  test_support::ForkedChild holder([&] {
    auto lock = lock_marker("j");
    if (!lock) return 2;
    // Replaced while held: a peer that opens the marker now gets the new file.
    if (!write_marker({"j", f.source("j"), std::nullopt, true})) return 3;
    locked.raise();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    test_support::write_text(released, "");
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  auto lock = lock_marker("j");
  ASSERT_TRUE(lock);
  EXPECT_TRUE(std::filesystem::exists(released)) << "the lock was shared with its holder";
  auto marker = read_marker(*lock);
  ASSERT_TRUE(marker);
  EXPECT_TRUE(marker->discarded);
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(test_support::mode_of(marker_lock_path("j")) & 0777, 0600u);
  EXPECT_EQ(test_support::mode_of(f.home / "data/jobs/.locks") & 0777, 0700u);
}

TEST(MovMarkerLock, NoLockWithoutAMarkerAndNoEndlessWait) {
  Fixture f;
  for (const std::string& id : std::vector<std::string>{"absent", "", "../j", ".locks", std::string("a\0b", 3)}) {
    EXPECT_FALSE(lock_marker(id)) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(f.home / "data/jobs/.locks/absent.mov.lock"));

  // A holder that never lets go: the wait ends at its deadline and the step goes on.
  f.pending("busy", std::nullopt, false);
  f.pending("settled", std::nullopt, false);
  test_support::Signal locked;
  test_support::Signal done;
  test_support::ForkedChild holder([&] {
    auto busy = lock_marker("busy");
    auto settled = lock_marker("settled");
    if (!busy || !settled) return 2;
    locked.raise();
    (void)done.wait();
    remove_marker("settled");
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  EXPECT_FALSE(lock_marker("busy", std::chrono::milliseconds(50)));
  // The holder settles the marker while we wait: nothing is pending once we hold it.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done.raise();
  });
  EXPECT_FALSE(lock_marker("settled"));
  release.join();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(marker_path("busy")));
  EXPECT_TRUE(lock_marker("busy"));
}

}  // namespace
}  // namespace orvane::capture::mov_handoff
