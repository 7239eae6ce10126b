// The stage progress of a desktop processing run: each stage's text in the status line
// and in the processing status file, a number that names no stage changing nothing,
// and a status file that cannot be written leaving the run and its status line alone.
#include "orvane/desktop_recording/processing_progress.hpp"

#include <gtest/gtest.h>

#include "orvane/jobs/queue.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_recording::processing {
namespace {

namespace pid = storage::pid;

struct ProcessingProgress : test_support::DataDirTest {
  desktop_state::Shared<std::optional<std::string>> status_line =
      std::make_shared<desktop_state::Guarded<std::optional<std::string>>>();
  StageProgress progress{status_line, storage::RecordingMode::Meeting, "Standup"};
  // The status file tells of processing while a worker holds its lock.
  storage::PidGuard worker = *jobs::create_worker_guard();
};

TEST_F(ProcessingProgress, EachStageSetsTheStatusLineAndTheStatusFile) {
  const std::pair<int, const char*> stages[] = {
      {1, "Identifying speakers..."}, {2, "Generating summary..."}, {3, "Saving..."}};
  for (const auto& [stage, text] : stages) {
    report_stage(progress, stage);
    EXPECT_EQ(status_line->get(), text) << stage;
    const storage::ProcessingStatus status = pid::read_processing_status();
    EXPECT_TRUE(status.processing) << stage;
    EXPECT_EQ(status.stage, text) << stage;
    EXPECT_EQ(status.mode, storage::RecordingMode::Meeting);
    EXPECT_EQ(status.title, "Standup");
  }
}

TEST_F(ProcessingProgress, ANumberThatNamesNoStageChangesNothing) {
  report_stage(progress, 2);
  for (const int stage : {0, 4, -1}) {
    EXPECT_EQ(stage_progress_text(stage), std::nullopt) << stage;
    report_stage(progress, stage);
    EXPECT_EQ(status_line->get(), "Generating summary...") << stage;
    EXPECT_EQ(pid::read_processing_status().stage, "Generating summary...") << stage;
  }
}

TEST_F(ProcessingProgress, AStatusFileThatCannotBeWrittenIsDropped) {
  // The data directory's place is taken by a file, so nothing can be written under it.
  put(tmp_ / "taken", "");
  const test_support::ScopedEnv data("ORVANE_DATA_DIR", (tmp_ / "taken" / "data").string());
  report_stage(progress, 3);
  EXPECT_EQ(status_line->get(), "Saving...");
  EXPECT_FALSE(pid::read_processing_status().processing);
}

}  // namespace
}  // namespace orvane::desktop_recording::processing
