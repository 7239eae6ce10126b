#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "orvane/base/data_files.hpp"
#include "orvane/jobs/consent.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs::session_notes {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

class SessionNotes : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  ScopedEnv env_{"ORVANE_DATA_DIR", data_.string()};

  SessionNotes() { fs::create_directories(data_); }
  void recording_since(std::int64_t start) {
    // This process records: its claim, held from the first call of a test on.
    if (!storage::pid::holder(data_ / "recording.pid")) ASSERT_TRUE(storage::pid::create());
    write_text(data_ / "recording-start.txt", std::to_string(start));
  }
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

TEST_F(SessionNotes, StampsAndStartTexts) {
  EXPECT_EQ(timestamped_line(4502, "  late point "), "[75:02] late point");
  EXPECT_EQ(timestamped_line(7, "x"), "[0:07] x");
  EXPECT_EQ(timestamped_line(std::nullopt, "x"), "[?:??] x");
  EXPECT_EQ(parse_start_secs("+17"), 17u);
  EXPECT_EQ(parse_start_secs("17"), 17u);
  for (const char* bad : {"-17", "+", "", "17a", "++1", "99999999999999999999999"})
    EXPECT_FALSE(parse_start_secs(bad)) << bad;
}

TEST_F(SessionNotes, NotesGoToTheRunningRecording) {
  EXPECT_EQ(add_recording_note("x").error().text(), "No active recording is available for a note.");
  EXPECT_EQ(add_note("x").error().text(),
            "No recording or sensitive meeting in progress. Start one with: pellum record or pellum sensitive start");
  recording_since(now() + 3600);  // a start in the future stamps 0:00
  EXPECT_EQ(add_recording_note(" first ").value(), "[0:00] first");
  write_text(data_ / "recording-start.txt", "-5");
  EXPECT_EQ(add_recording_note("second").value(), "[?:??] second");
  auto before = add_premeeting_notes("a\r\n\n  b  ");
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, (std::vector<std::string>{"[before] a", "[before] b"}));
  EXPECT_EQ(read_notes(), "[0:00] first\n[?:??] second\n[before] a\n[before] b\n");
}

TEST_F(SessionNotes, ScratchFilesReadAsAbsentWhenBlankAndCleanupRemovesThem) {
  write_text(data_ / "current-notes.md", " \n\t");
  EXPECT_FALSE(read_notes());
  ASSERT_TRUE(save_context("  about the launch \n"));
  EXPECT_EQ(read_context(), "about the launch");
  ASSERT_TRUE(set_recording_note("  see agenda  "));
  EXPECT_EQ(recording_note(), "see agenda");
  ASSERT_TRUE(set_recording_call_app("zoom.us"));
  EXPECT_EQ(recording_call_app(), "Zoom");
  ASSERT_TRUE(set_recording_call_app("Some Unknown App"));
  EXPECT_FALSE(fs::exists(data_ / "current-call-app.txt"));
  ASSERT_TRUE(set_recording_call_app("zoom.us"));
  ASSERT_TRUE(save_recording_start());  // drops the previous note and call application
  EXPECT_FALSE(recording_note());
  EXPECT_FALSE(recording_call_app());
  EXPECT_TRUE(fs::exists(data_ / "recording-start.txt"));
  ASSERT_TRUE(consent::save_consent({std::nullopt, std::string("   ")}));
  EXPECT_EQ(read_text(data_ / "current-consent.json"), "{}");
  EXPECT_EQ(consent::load_consent(), consent::ConsentSidecar{});
  cleanup();
  for (const char* name : {"current-context.txt", "current-consent.json", "recording-start.txt", "current-note.txt"})
    EXPECT_FALSE(fs::exists(data_ / name)) << name;
  EXPECT_FALSE(consent::load_consent());
}

}  // namespace
}  // namespace orvane::jobs::session_notes
