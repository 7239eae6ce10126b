// The text guard's rules, and the meeting guard chain's stage counts.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.hpp"
#include "orvane/transcribe/asr_text_guard.hpp"
#include "orvane/transcribe/transcription_coordinator.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::transcribe::asr_text_guard {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  std::string text;
  std::optional<std::string> language;
  std::string expected;
  TextGuardReport report;
};

TEST(GuardText, Table) {
  const Case cases[] = {
      {"  clean text  ", std::nullopt, "  clean text  ", {}},
      {"a\uFFFDb", std::nullopt, "ab", {1, 0, 0, 0}},
      {"a\rb", std::nullopt, "ab", {0, 1, 0, 0}},
      {"a\tb\nc", std::nullopt, "a\tb\nc", {}},
      {"x" + repeat("a", 10) + "y", std::nullopt, "xy", {0, 0, 10, 0}},
      {"x" + repeat("a", 9) + "y", std::nullopt, "x" + repeat("a", 9) + "y", {}},
      {repeat("ha ", 14), std::nullopt, "ha", {0, 0, 39, 0}},
      {repeat("ha ", 13), std::nullopt, repeat("ha ", 13), {}},
      {repeat("!", 12), std::nullopt, repeat("!", 12), {}},
      {repeat("1", 13), std::nullopt, repeat("1", 13), {}},
      {"hello 你好世界 world", "en", "hello world", {0, 0, 0, 4}},
      {"hello 你好 world", "en", "hello 你好 world", {}},
      {"日本語のテキスト", "ja", "日本語のテキスト", {}},
      {"Привет как дела αβγ друзья", "auto", "Привет как дела друзья", {0, 0, 0, 3}},
      {"ok 你好世界 .", "pt-BR", "ok.", {0, 0, 0, 4}},
      {"ok 你好世界 .", " PT_br ", "ok.", {0, 0, 0, 4}},
      {"ok 你好世界 .", "xx", "ok 你好世界 .", {}},
  };
  for (const Case& c : cases) {
    const auto out = guard_text(c.text, c.language);
    EXPECT_EQ(out.text, c.expected) << c.text;
    EXPECT_EQ(out.report, c.report) << c.text;
  }
}

TEST(GuardLines, PrefixesAndWholeTranscriptScripts) {
  const auto out = guard_lines({"[0:01] hello there", "[0:02] 你好世界", "[0:03] word", "[unclosed line\uFFFD"},
                               std::nullopt);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"[0:01] hello there", "[0:03] word", "[unclosed line"}));
  EXPECT_EQ(out.report.foreign_script_chars, 4u);
  EXPECT_EQ(out.report.replacement_chars, 1u);
}

TEST(LogReport, WritesOnlyWhenSomethingWasRemoved) {
  orvane::test_support::TempDir home;
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  orvane::test_support::LogCapture events("orvane_core::asr_text_guard");
  log_report("dictation", {});
  EXPECT_TRUE(events.lines().empty());
  log_report("meeting_transcript", {1, 0, 2, 0});
  ASSERT_EQ(events.lines().size(), 1u);
  EXPECT_NE(events.lines()[0].find("rules=[replacement_char, repetition_loop]"), std::string::npos);
}

TEST(GuardChain, SixStagesInOrder) {
  // What the guard removes goes to the step log: this test's own.
  orvane::test_support::TempDir data;
  orvane::test_support::ScopedEnv data_dir("ORVANE_DATA_DIR", data.path().string());
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) lines.push_back("[0:0" + std::to_string(i) + "] Thank you.");
  lines.push_back("[0:09] 你好世界");
  const auto guarded = transcription_coordinator::guard_meeting_transcript(lines);
  ASSERT_EQ(guarded.stages.size(), 6u);
  EXPECT_EQ(guarded.stages[0], (transcription_coordinator::GuardStageCount{6, 5, 0}));
  EXPECT_EQ(guarded.stages[1], (transcription_coordinator::GuardStageCount{5, 2, 1}));
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(guarded.stages[i - 1].after, guarded.stages[i].before);

  const auto empty = transcription_coordinator::guard_meeting_transcript({"[0:01] 你好世界", "[0:02] 你好世界"});
  // Both lines are CJK, so the automatic choice keeps them; a lone garbage line goes.
  EXPECT_EQ(empty.lines.size(), 2u);
  const auto all_gone = transcription_coordinator::guard_meeting_transcript({"[0:01] \uFFFD\uFFFD"});
  EXPECT_TRUE(all_gone.lines.empty());
  for (const auto& stage : all_gone.stages)
    if (stage.stage > 0) {
      EXPECT_EQ(stage.before + stage.after, 0u);
    }
  EXPECT_NE(orvane::test_support::read_text(data / "logs" / "orvane.log").find("\"step\":\"asr_text_guard\""),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::transcribe::asr_text_guard
