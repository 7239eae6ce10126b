#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/capture/pending_mov.hpp"
#include "orvane/jobs/sidecar.hpp"
#include "orvane/storage/pid/state_json.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

using test_support::ScopedTz;
using test_support::TempDir;

template <class Parse>
std::string failure(Parse parse, std::string_view text) {
  auto r = parse(text);
  return r ? "read" : r.error().message;
}

TEST(ProcessingStatusRecord, ReaderCases) {
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"processing":false,"owner_pid":0})", "read"},
      {R"({"processing":true,"stage":"Transcribing"})", "missing field `owner_pid`"},
      {R"({"processing":true,"owner_pid":7,"mode":"quick-thought"})", "read"},
      {R"({"processing":true,"owner_pid":7,"mode":"voice-memo"})",
       "unknown variant `voice-memo`, expected one of `meeting`, `quick-thought`, `dictation`, `live-transcript`"},
      {R"({"processing":true,"owner_pid":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"processing":true,"owner_pid":-1})", "invalid value: integer `-1`, expected u32"},
      {R"([true,null,7,null])", "read"},
      {R"([true,null,7])", "invalid length 3, expected struct ProcessingStatus with 7 elements"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(storage::pid::parse_processing_status, text), want) << text;
  EXPECT_EQ(storage::pid::parse_processing_status(R"({"processing":false,"owner_pid":0})"), storage::ProcessingStatus{});
}

TEST(ProcessingStatusRecord, WrittenFormRoundTrips) {
  storage::ProcessingStatus status{true, std::nullopt, 4321, storage::RecordingMode::LiveTranscript, std::nullopt, "j1", 3};
  EXPECT_EQ(storage::pid::processing_status_text(status),
            R"({"processing":true,"stage":null,"owner_pid":4321,"mode":"live-transcript","job_id":"j1","job_count":3})");
  EXPECT_EQ(storage::pid::parse_processing_status(storage::pid::processing_status_text(status)), status);
  status.title = "Weekly";
  status.stage = "Saving";
  EXPECT_EQ(storage::pid::parse_processing_status(storage::pid::processing_status_text(status)), status);
}

TEST(RecordingMetadataRecord, ReaderCasesAndRoundTrip) {
  EXPECT_EQ(failure(storage::pid::parse_recording_metadata, R"({"mode":"dictation"})"), "read");
  EXPECT_EQ(failure(storage::pid::parse_recording_metadata, R"({"context_session_id":"c"})"), "missing field `mode`");
  EXPECT_EQ(failure(storage::pid::parse_recording_metadata, R"(["meeting"])"), "read");
  EXPECT_EQ(failure(storage::pid::parse_recording_metadata, R"([])"),
            "invalid length 0, expected struct RecordingMetadata with 2 elements");
  const storage::RecordingMetadata meta{storage::RecordingMode::Meeting, "ctx-1"};
  EXPECT_EQ(storage::pid::recording_metadata_text(meta), R"({"mode":"meeting","context_session_id":"ctx-1"})");
  EXPECT_EQ(storage::pid::parse_recording_metadata(storage::pid::recording_metadata_text(meta)), meta);
  EXPECT_EQ(storage::pid::recording_metadata_text(storage::RecordingMetadata{}), R"({"mode":"meeting"})");
}

TEST(PendingMovRecord, ReaderCasesAndRoundTrip) {
  using capture::mov_handoff::parse_pending_mov;
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"job_id":"j","source":"/tmp/call.mov"})", "read"},
      {R"({"job_id":"j","source":"/tmp/call.mov","discarded":null})", "invalid type: null, expected a boolean"},
      {R"({"job_id":"j","source":5})", "invalid type: integer `5`, expected path string"},
      {R"({"job_id":"j","source":"/c.mov","helper_pid":-3})", "invalid value: integer `-3`, expected u32"},
      {R"(["j","/c.mov"])", "read"},
      {R"(["j"])", "invalid length 1, expected struct PendingMov with 4 elements"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(parse_pending_mov, text), want) << text;
  EXPECT_FALSE(parse_pending_mov(R"({"job_id":"j","source":"/c.mov"})")->discarded);

  const capture::mov_handoff::PendingMov marker{"j1", "/tmp/call one.mov", 812, true};
  EXPECT_EQ(parse_pending_mov(json::dump(json::write(marker))), marker);
}

TEST(SidecarRecord, ReaderCases) {
  ScopedTz tz("UTC0");
  using jobs::watcher::parse_sidecar;
  auto empty = parse_sidecar("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, jobs::watcher::SidecarMetadata{});
  EXPECT_EQ(failure(parse_sidecar, R"({"captured_at":"2025-03-04T09:15:27"})"), "premature end of input");
  EXPECT_EQ(failure(parse_sidecar, R"([null,null])"), "invalid length 2, expected struct SidecarMetadata with 3 elements");
  auto full = parse_sidecar(R"(["iPhone","2025-03-04T10:15:27+01:00","Voice Memos"])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->captured_at, (base::timefmt::DateTime{2025, 3, 4, 9, 15, 27, 0, 0}));
  EXPECT_EQ(parse_sidecar(json::dump(json::write(*full))), full);
}

TEST(SidecarRecord, PathAndLoading) {
  EXPECT_EQ(jobs::watcher::sidecar_path("/in/call.2025.03.m4a"), "/in/call.2025.03.json");
  EXPECT_EQ(jobs::watcher::sidecar_path("/in/noext"), "/in/noext.json");

  TempDir dir;
  const auto audio = dir / "memo.v2.m4a";
  EXPECT_FALSE(jobs::watcher::load_sidecar(audio));  // missing: silently none
  test_support::write_text(dir / "memo.v2.json", R"({"device":"Pixel"})");
  auto loaded = jobs::watcher::load_sidecar(audio);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->device, "Pixel");
  test_support::write_text(dir / "memo.v2.json", R"({"device":"Pixel","captured_at":"yesterday"})");
  EXPECT_FALSE(jobs::watcher::load_sidecar(audio));
  std::filesystem::remove(dir / "memo.v2.json");
  std::filesystem::create_directory(dir / "memo.v2.json");
  EXPECT_FALSE(jobs::watcher::load_sidecar(audio));
}

}  // namespace
}  // namespace orvane
