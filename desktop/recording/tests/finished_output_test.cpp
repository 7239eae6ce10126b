// The finished output: which outcomes are announced and with what text, a note that is
// gone or busy is neither stored nor told, and the page's dismissal takes only the
// record it names and marks the job that produced it.
#include "orvane/desktop_recording/finished_output.hpp"

#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/managed.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_recording/capture_status.hpp"
#include "orvane/desktop_state/capture_slots.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::LatestOutput;

namespace {

namespace fs = std::filesystem;
namespace dd = desktop_dispatch;

class FinishedOutput : public test_support::DataDirTest {
 protected:
  FinishedOutput() {
    context_.notify = [this](std::string_view title, std::string_view body) {
      told_.push_back(std::string(title) + ": " + std::string(body));
    };
    context_.completion_notifications = std::make_shared<std::atomic<bool>>(true);
    context_.record_first_artifact = [this](const fs::path& output) { artifacts_.push_back(output); };
    put("meetings/standup.md", "---\ntitle: Standup\n---\n");
  }

  LatestOutput output(std::string kind, std::string path) const {
    return {std::move(kind), "Standup", std::move(path), "Your transcript was saved.", std::nullopt};
  }

  desktop_state::Guarded<std::optional<LatestOutput>> slot_;
  NoticeContext context_;
  std::vector<std::string> told_;
  std::vector<fs::path> artifacts_;
};

TEST_F(FinishedOutput, WhatIsToldForEachOutcome) {
  const std::string note = file("meetings/standup.md").string();
  struct Case {
    std::string name;
    std::string kind;
    bool switch_on = true;
    bool focused = false;
    std::vector<std::string> told;
    bool first_artifact = false;
  };
  const Case cases[] = {
      {"saved", "saved", true, false, {"Standup: Your notes are ready."}, true},
      {"transcript saved", "transcript-saved", true, false, {"Standup: Your transcript was saved."}, true},
      {"preserved capture", "preserved-capture", true, false, {"Standup: Your transcript was saved."}, false},
      {"nothing heard around the user's notes", "empty", true, false, {"Standup: Your transcript was saved."}, true},
      {"notices off", "saved", false, false, {}, true},
      {"main window in front", "saved", true, true, {}, true},
  };
  for (const Case& c : cases) {
    told_.clear();
    artifacts_.clear();
    slot_.set(std::nullopt);
    context_.completion_notifications->store(c.switch_on);
    context_.main_window_focused = [&c] { return c.focused; };
    EXPECT_TRUE(announce_finished_output(slot_, output(c.kind, note), context_)) << c.name;
    EXPECT_EQ(slot_.get(), output(c.kind, note)) << c.name << ": stored whether told or not";
    EXPECT_EQ(told_, c.told) << c.name;
    EXPECT_EQ(artifacts_.size(), c.first_artifact ? 1u : 0u) << c.name;
  }
  // Nothing heard and nothing saved is not told.
  told_.clear();
  context_.main_window_focused = [] { return false; };
  put("kept.wav", "RIFF");
  EXPECT_TRUE(announce_finished_output(slot_, output("empty", file("kept.wav").string()), context_));
  EXPECT_TRUE(told_.empty());
}

// The first saved note is recorded for every outcome that names the note it saved, by
// the one list the pages read too (the status's `noteSaved`); an outcome naming audio
// records none, whatever its kind.
TEST_F(FinishedOutput, TheFirstSavedNoteIsRecordedForEveryKindThatNamesOne) {
  put("meetings/kept.wav", "RIFF");
  for (const auto& kind : desktop_state::output_kinds) {
    for (const std::string path : {"meetings/standup.md", "meetings/kept.wav"}) {
      artifacts_.clear();
      slot_.set(std::nullopt);
      ASSERT_TRUE(announce_finished_output(slot_, output(std::string(kind.kind), file(path).string()), context_));
      EXPECT_EQ(artifacts_.size(), kind.saves_note && path.ends_with(".md") ? 1u : 0u) << kind.kind << " " << path;
    }
  }
}

TEST_F(FinishedOutput, ANoteThatIsGoneOrBusyIsNeitherStoredNorTold) {
  const auto kept = output("warning", "/elsewhere/kept.wav");
  slot_.set(kept);
  // Deleted before the announcement, in either letter case of its extension.
  for (const std::string gone : {"meetings/deleted.md", "meetings/DELETED.MD"})
    EXPECT_FALSE(announce_finished_output(slot_, output("saved", file(gone).string()), context_)) << gone;
  {
    auto held = note::MeetingMutation::lock(file("meetings/standup.md"), false);
    ASSERT_TRUE(held);
    EXPECT_FALSE(announce_finished_output(slot_, output("saved", file("meetings/standup.md").string()), context_));
  }
  EXPECT_EQ(slot_.get(), kept);
  EXPECT_TRUE(told_.empty());
  // A name that only begins with a dot is no note: it needs no lock.
  EXPECT_TRUE(announce_finished_output(slot_, output("warning", file("meetings/.md").string()), context_));
}

TEST(MainWindowInFront, OnlyAShownAndFocusedMainWindowCounts) {
  desktop_test_support::FakeShell shell;
  EXPECT_FALSE(main_window_in_front(nullptr));
  EXPECT_FALSE(main_window_in_front(&shell)) << "no main window";
  desktop_state::WindowSpec spec;
  spec.label = "main";
  ASSERT_TRUE(shell.create_window(spec));
  EXPECT_FALSE(main_window_in_front(&shell)) << "shown, not focused";
  ASSERT_TRUE(shell.focus_window("main"));
  EXPECT_TRUE(main_window_in_front(&shell));
  ASSERT_TRUE(shell.hide_window("main"));
  EXPECT_FALSE(main_window_in_front(&shell)) << "focused, hidden";
}

class ClearLatestOutput : public FinishedOutput {
 protected:
  ClearLatestOutput() {
    managed_.manage(state_);
    bind_latest_output_rows(rows_);
  }

  // A failed job that kept its capture as `audio`.
  void job(const std::string& id, const fs::path& audio) const {
    jobs::ProcessingJob j;
    j.id = id;
    j.state = jobs::JobState::Failed;
    j.audio_path = audio;
    fs::create_directories(jobs::archive_dir());
    ASSERT_TRUE(jobs::write_job_to(jobs::job_archive_path(id), j));
  }
  bool dismissed(const std::string& id) const {
    const auto loaded = jobs::load_job_with_source(id);
    return loaded && loaded->job.notice_dismissed_at.has_value();
  }
  dd::Answer clear(std::string_view args) { return invoke_.answer("cmd_clear_latest_output", *json::parse_value(args)); }

  std::shared_ptr<desktop_state::AppState> state_ =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  dd::Rows rows_;
  dd::Grants grants_ =
      *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":["cmd_clear_latest_output"]}})");
  dd::Managed managed_;
  desktop_test_support::FakeInvoke invoke_{rows_, grants_, managed_};
};

TEST_F(ClearLatestOutput, AnotherPathLeavesTheRecordAndDismissesNothing) {
  job("job-1", file("job-1.wav"));
  const LatestOutput record{"preserved-capture", "Standup", file("job-1.wav").string(), "kept", "job-1"};
  state_->latest_output->set(record);

  EXPECT_EQ(clear(R"({"expectedPath":"/somewhere/else.wav"})"), dd::success("null"));
  EXPECT_EQ(state_->latest_output->get(), record);
  EXPECT_FALSE(dismissed("job-1"));

  EXPECT_EQ(clear(R"({"expectedPath":")" + record.path + R"("})"), dd::success("null"));
  EXPECT_EQ(state_->latest_output->get(), std::nullopt);
  EXPECT_TRUE(dismissed("job-1"));
}

TEST_F(ClearLatestOutput, WithoutAJobIdTheJobNamedByTheFileIsDismissedOnlyWhenItMadeThatFile) {
  const std::string id = "job-20260302090000000-1-1";
  job(id, file(id + ".wav"));
  struct Case {
    std::string name;
    fs::path path;
    bool dismissed;
  };
  const Case cases[] = {
      {"a copy of the same name elsewhere", tmp_ / "copies" / (id + ".wav"), false},
      {"the job's own capture", file(id + ".wav"), true},
  };
  for (const Case& c : cases) {
    state_->latest_output->set(
        LatestOutput{"preserved-capture", "Standup", c.path.string(), "kept", std::nullopt});
    EXPECT_EQ(clear("{}"), dd::success("null")) << c.name;
    EXPECT_EQ(state_->latest_output->get(), std::nullopt) << c.name;
    EXPECT_EQ(dismissed(id), c.dismissed) << c.name;
  }
}

// The jobs listed beside the latest output.
class ProcessingJobsList : public ClearLatestOutput {};

TEST_F(ProcessingJobsList, EveryJobWithoutALimitAndNoneWithLimitZero) {
  for (int i = 0; i < 30; ++i) job("job-" + std::to_string(i), file("a.wav"));
  EXPECT_EQ(processing_jobs(std::nullopt).size(), 30u);
  EXPECT_EQ(processing_jobs(7).size(), 7u);
  EXPECT_TRUE(processing_jobs(0).empty());
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
