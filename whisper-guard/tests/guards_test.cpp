// The segment guards on the transcripts they are meant for, as tables of lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/whisper_guard/segments.hpp"
#include "log_capture.hpp"

namespace orvane::whisper_guard::segments {
namespace {

using orvane::test_support::LogCapture;

Lines stamped(const std::vector<std::string>& texts) {
  Lines out;
  for (std::size_t i = 0; i < texts.size(); ++i) out.push_back("[0:" + std::to_string(10 + i) + "] " + texts[i]);
  return out;
}

TEST(Words, NormaliseForComparison) {
  EXPECT_EQ(normalize_words("Thank you."), (std::vector<std::string>{"thank", "you"}));
  EXPECT_EQ(normalize_words("3.5, --"), (std::vector<std::string>{"3.5,"}));
  EXPECT_EQ(line_text("[0:01] hi] there"), "hi] there");
  EXPECT_EQ(line_text("no prefix"), "no prefix");
}

TEST(DedupSegments, CollapsesRunsOfThreeOrMore) {
  LogCapture log("whisper_guard::segments");
  const Lines five = {"[0:00] Thank you.", "[0:01] thank you", "[0:02] Thank you!", "[0:03] THANK YOU",
                      "[0:04] thank you"};
  EXPECT_EQ(dedup_segments(five),
            (Lines{"[0:00] Thank you.", "[...] [repeated audio removed - 4 identical segments collapsed]"}));
  EXPECT_EQ(log.count_containing("collapsing 5 segments"), 1u);

  const Lines pair = {"[0:00] a b", "[0:01] a b", "[0:02] c"};
  EXPECT_EQ(dedup_segments(pair), pair);
  const Lines blanks = {"[0:00] [BLANK_AUDIO]", "[0:01] [BLANK_AUDIO]", "[0:02] [BLANK_AUDIO]"};
  EXPECT_EQ(dedup_segments(blanks), blanks);
  const Lines same_stamp = {"[0:00] one", "[0:00] two", "[0:00] three"};
  EXPECT_EQ(dedup_segments(same_stamp), same_stamp);
}

TEST(DedupInterleaved, RemovesTheRecurringPhraseAndFillers) {
  const std::string a = "Thanks for watching.";
  const Lines lines = stamped({a, "um", a, "B line", a, "um", a, "C line", a, "um", a, "D line"});
  const Lines out = dedup_interleaved(lines);
  EXPECT_EQ(out, (Lines{lines[0], "[...] [hallucinated repetition removed - 2 lines collapsed]", lines[3],
                        "[...] [hallucinated repetition removed - 3 lines collapsed]", lines[7],
                        "[...] [hallucinated repetition removed - 3 lines collapsed]", lines[11]}));

  const Lines nine = stamped({a, a, a, a, a, a, a, a, a});
  EXPECT_EQ(dedup_interleaved(nine), nine);
}

TEST(DedupInterleaved, TiesGoToTheLaterPhraseInByteOrder) {
  const Lines lines = stamped({"alpha", "beta", "alpha", "beta", "alpha", "beta", "alpha", "beta", "alpha", "beta"});
  const Lines out = dedup_interleaved(lines);
  // "beta" is the loop: its first copy stays, the other four go; every alpha stays.
  EXPECT_EQ(std::ranges::count(out, lines[1]), 1);
  EXPECT_EQ(std::ranges::count_if(out, [](const std::string& l) { return l.ends_with("alpha"); }), 5);
}

TEST(StripForeignScript, KeepsASeventyPercentMajority) {
  Lines english;
  for (int i = 0; i < 10; ++i) english.push_back("[0:0" + std::to_string(i % 10) + "] hello there");
  Lines with_one = english;
  with_one.push_back("[0:11] こんにちは");
  EXPECT_EQ(strip_foreign_script(with_one), english);

  Lines sixty(english.begin(), english.begin() + 6);
  for (int i = 0; i < 4; ++i) sixty.push_back("[0:20] こんにちは");
  EXPECT_EQ(strip_foreign_script(sixty), sixty);

  Lines digits = with_one;
  digits.push_back("[0:30] 42 !!");
  Lines expected = english;
  expected.push_back("[0:30] 42 !!");
  EXPECT_EQ(strip_foreign_script(digits), expected);

  Lines cjk;
  for (int i = 0; i < 8; ++i) cjk.push_back("[0:01] 会議を始めます");
  cjk.push_back("[...] [repeated audio removed - 3 identical segments collapsed]");
  EXPECT_EQ(strip_foreign_script(cjk).size(), 8u);
}

TEST(CollapseNoiseMarkers, RunsAndDensity) {
  EXPECT_EQ(collapse_noise_markers(stamped({"[music]", "[music]", "hi"})), stamped({"[music]", "[music]", "hi"}));
  const Lines five = stamped({"[Music]", "[Music]", "[Music]", "[Music]", "[Music]"});
  EXPECT_EQ(collapse_noise_markers(five),
            (Lines{five[0], "[...] [non-speech audio removed - 4 markers collapsed]"}));

  const Lines scattered = stamped({"(laughter)", "(laughter)", "one", "(laughter)", "(laughter)", "two",
                                   "(laughter)", "(laughter)", "three", "(laughter)", "(laughter)", "four",
                                   "(laughter)", "(laughter)"});
  EXPECT_EQ(collapse_noise_markers(scattered),
            (Lines{scattered[2], scattered[5], scattered[8], scattered[11],
                   "[10 scattered non-speech markers removed]"}));

  const Lines few = stamped({"(laughter)", "one", "(laughter)", "(laughter)", "two", "(laughter)", "(laughter)",
                             "three", "(laughter)", "(laughter)"});
  EXPECT_EQ(collapse_noise_markers(few), few);
}

TEST(TrimTrailingNoise, Table) {
  const Lines speech = stamped({"hello", "world"});
  auto with = [&](std::vector<std::string> tail) {
    Lines l = speech;
    for (auto& t : tail) l.push_back("[0:50] " + t);
    return l;
  };
  Lines three_blank = speech;
  three_blank.push_back("[Recording ended - 3 lines of trailing noise removed]");
  EXPECT_EQ(trim_trailing_noise(with({"[BLANK_AUDIO]", "[BLANK_AUDIO]", "[BLANK_AUDIO]"})), three_blank);
  EXPECT_EQ(trim_trailing_noise(with({"you", "you", "you", "you"})), with({"you", "you", "you", "you"}));
  Lines five_you = speech;
  five_you.push_back("[Recording ended - 5 lines of trailing noise removed]");
  EXPECT_EQ(trim_trailing_noise(with({"you", "you", "you", "you", "you"})), five_you);
  EXPECT_EQ(trim_trailing_noise(stamped({"[silence]", "[silence]"})),
            (Lines{"[Recording ended - 2 lines of trailing noise removed]"}));
  EXPECT_EQ(trim_trailing_noise({}), Lines{});
}

TEST(Markers, AreNeitherNoiseNorForeign) {
  for (const char* marker : {"[...] [repeated audio removed - 4 identical segments collapsed]",
                             "[Recording ended - 3 lines of trailing noise removed]",
                             "[10 scattered non-speech markers removed]"}) {
    EXPECT_FALSE(is_noise_marker(line_text(marker))) << marker;
    EXPECT_EQ(classify_script(line_text(marker)), Script::Latin) << marker;
  }
}

}  // namespace
}  // namespace orvane::whisper_guard::segments
