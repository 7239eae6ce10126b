// The answer records' JSON as the pages read it: every key, in order, absent values as
// null, one record per row of the table.
#include "orvane/desktop_state/response_records.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_calendar/calendar_rows.hpp"
#include "orvane/desktop_main/shortcut_settings.hpp"
#include "orvane/desktop_recording/capture_status.hpp"
#include "orvane/desktop_recording/recovery.hpp"
#include "orvane/desktop_settings/settings_rows.hpp"

namespace orvane::desktop_settings::commands {
namespace {

template <class R>
std::string written(const R& record) {
  return json::dump(json::write(record));
}

TEST(ResponseRecords, EachRecordWritesEveryKeyInOrder) {
  desktop_recording::commands::ProcessingJobView job;
  job.id = "job-1";
  job.title = "Standup";
  job.audio_path = "/a.wav";
  job.created_at = "2026-03-02T09:00:00+01:00";
  job.word_count = 12;
  const std::pair<std::string, std::string> cases[] = {
      {written(desktop_recording::commands::RetryAllResult{1, {{"/a.wav", "gone"}}}),
       R"({"queued":1,"failed":[{"path":"/a.wav","error":"gone"}]})"},
      {written(RestartSafety{"allowed", true, false, {}, {}, "idle"}),
       R"({"status":"allowed","canRestart":true,"requiresConfirmation":false,"blockers":[],"confirmations":[],)"
       R"("detail":"idle"})"},
      {written(desktop_main::commands::ShortcutSettings{true, "Ctrl+Shift+L", {{"Ctrl+Shift+L", "Ctrl Shift L"}}}),
       R"({"enabled":true,"shortcut":"Ctrl+Shift+L","choices":[{"value":"Ctrl+Shift+L","label":"Ctrl Shift L"}]})"},
      {written(desktop_calendar::commands::UpcomingMeeting{"Standup", 5, std::nullopt, std::nullopt}),
       R"({"title":"Standup","minutesUntil":5,"url":null,"provider":null})"},
      {written(job),
       R"({"id":"job-1","title":"Standup","mode":"meeting","state":"queued","stage":null,"stageLabel":null,)"
       R"("outputPath":null,"audioPath":"/a.wav","error":null,"createdAt":"2026-03-02T09:00:00+01:00",)"
       R"("startedAt":null,"finishedAt":null,"wordCount":12})"},
      {written(desktop_state::commands::DocumentEntry{"/m/a.md", "a.md", "note", 1700000000, "library", std::nullopt}),
       R"({"path":"/m/a.md","filename":"a.md","kind":"note","mtime":1700000000,"source":"library","meetingSlug":null})"},
      {written(desktop_state::commands::UpdateNotice{"Faster search", "Results show as you type."}),
       R"({"title":"Faster search","detail":"Results show as you type."})"},
      {written(desktop_state::commands::LiveTranscriptLine{3, 1500, std::nullopt, "hello"}),
       R"({"line":3,"offset_ms":1500,"speaker":null,"text":"hello"})"},
      {written(desktop_state::commands::HealthItem{"Speech backends", "ready", "Whisper is installed.", false}),
       R"({"label":"Speech backends","state":"ready","detail":"Whisper is installed.","optional":false})"},
      {written(desktop_state::commands::LiveCapturePlan{true, std::nullopt}), R"({"bothSides":true,"reason":null})"},
      {written(desktop_state::commands::LiveCapturePlan{false, "no call audio"}),
       R"({"bothSides":false,"reason":"no call audio"})"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace orvane::desktop_settings::commands
