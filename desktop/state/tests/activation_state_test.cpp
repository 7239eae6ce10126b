// The onboarding milestones: the file's reading rules, what start-up finds again, and
// the milestones that are set once and never changed.
#include "orvane/desktop_state/activation_state.hpp"

#include <gtest/gtest.h>

#include "orvane/desktop_state/app_state.hpp"
#include "orvane/test_support/env.hpp"
#include "state_file_kept.hpp"

namespace orvane::desktop_state::commands {
namespace activation_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::write_text;

const TimePoint noon = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 12h;
constexpr const char* noon_text = "2025-03-04T14:00:00+02:00";

class ActivationStateTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  test_support::ScopedTz tz_{"XST-2"};
  fs::path file_ = dir_ / "activation-state.json";
};

TEST_F(ActivationStateTest, UnusableFilesStartEmptyAndTheNextStoreWritesSevenKeys) {
  struct Case {
    std::optional<std::string> text;  // none: no file
    std::optional<std::string> kind;  // what the file held before start-up, when it reads
    bool kept;
  };
  const std::string seven = std::string("{\n  \"desktopOpenedAt\": \"") + noon_text +
                            "\",\n  \"modelReadyAt\": null,\n  \"firstRecordingStartedAt\": null,\n"
                            "  \"firstArtifactSavedAt\": null,\n  \"firstArtifactPath\": null,\n"
                            "  \"nextStepNudgeShownAt\": null,\n  \"nextStepNudgeKind\": ";
  for (const Case& c : {
           Case{std::nullopt, std::nullopt, false},
           Case{"{}", std::nullopt, false},
           Case{R"({"desktopOpenedAt":null,"nextStepNudgeKind":"tour","shownTwice":true})", "tour", false},
           Case{"", std::nullopt, true},
           Case{R"({"nextStepNudgeKind":"a","nextStepNudgeKind":"b"})", std::nullopt, true},
           Case{R"({"desktopOpenedAt":1})", std::nullopt, true},
           Case{"{} {}", std::nullopt, true},
       }) {
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    if (c.text) write_text(file_, *c.text);
    const ActivationProgress got = load_activation_state(file_, {.now = noon});
    EXPECT_EQ(got.desktop_opened_at, noon_text);
    EXPECT_EQ(got.next_step_nudge_kind, c.kind);
    EXPECT_EQ(read_text(file_), seven + (c.kind ? "\"" + *c.kind + "\"" : "null") + "\n}") << c.text.value_or("-");
    EXPECT_EQ(kept_aside(file_), c.kept ? 1 : 0) << c.text.value_or("-");
    EXPECT_EQ(test_support::mode_of(file_), 0600u);
  }
}

TEST_F(ActivationStateTest, StartUpFillsWhatItFindsAndStoresOnlyWhenItFilledSomething) {
  const fs::path model = dir_ / "ggml-base.bin";
  write_text(model, "model");
  const fs::path gone = dir_ / "deleted.md";
  ActivationStartup startup{.model_file = model, .first_artifact = [&] { return std::optional<fs::path>(gone); },
                            .now = noon};
  const ActivationProgress first = load_activation_state(file_, startup);
  EXPECT_EQ(first.model_ready_at, file_time_text(model, noon));
  EXPECT_NE(first.model_ready_at, noon_text);
  // An artifact without readable times carries the time of start-up.
  EXPECT_EQ(first.first_artifact_saved_at, noon_text);
  EXPECT_EQ(first.first_artifact_path, gone.string());

  const auto inode = test_support::inode_of(file_);
  startup.now = noon + 24h;
  EXPECT_EQ(load_activation_state(file_, startup), first);
  EXPECT_EQ(test_support::inode_of(file_), inode);  // nothing new: not written again
}

TEST_F(ActivationStateTest, MilestonesAreSetOnceUnderTheLock) {
  Guarded<ActivationProgress> cell;
  mark_activation_nudge_shown(cell, file_, std::string("   "), noon);
  EXPECT_EQ(cell.get().next_step_nudge_shown_at, noon_text);
  EXPECT_EQ(cell.get().next_step_nudge_kind, std::nullopt);
  mark_activation_nudge_shown(cell, file_, std::string("  tour \n"), noon + 1h);
  mark_activation_nudge_shown(cell, file_, std::string("other"), noon + 2h);
  mark_activation_nudge_shown(cell, file_, std::nullopt, noon + 3h);
  EXPECT_EQ(cell.get().next_step_nudge_shown_at, noon_text);
  EXPECT_EQ(cell.get().next_step_nudge_kind, "tour");

  record_first_recording(cell, file_, noon);
  record_first_recording(cell, file_, noon + 1h);
  EXPECT_EQ(cell.get().first_recording_started_at, noon_text);
  EXPECT_EQ(read_activation_state(file_), cell.get());
}

TEST_F(ActivationStateTest, AStaleCopyStoredLastTakesNoMilestoneBack) {
  ActivationProgress older;
  older.desktop_opened_at = noon_text;
  ActivationProgress newer = older;
  newer.model_ready_at = "2025-03-04T15:00:00+02:00";
  newer.first_artifact_path = "/notes/a.md";
  write_activation_state(file_, newer);
  older.next_step_nudge_kind = "tour";
  older.first_artifact_path = "/notes/b.md";
  write_activation_state(file_, older);
  const ActivationProgress stored = read_activation_state(file_);
  EXPECT_EQ(stored.model_ready_at, newer.model_ready_at);
  EXPECT_EQ(stored.first_artifact_path, "/notes/a.md");  // set once, never changed
  EXPECT_EQ(stored.next_step_nudge_kind, "tour");
}

}  // namespace activation_tests
}  // namespace orvane::desktop_state::commands
