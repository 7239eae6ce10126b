// The two subtitle and stop-command guards as tables of lines, and the fixed order and
// report of the cleaning entries.
#include <gtest/gtest.h>

#include <string>

#include "orvane/whisper_guard/segments.hpp"

namespace orvane::whisper_guard::segments {
namespace segment_clean_test {

struct LineCase {
  const char* line;
  bool removed;
};

TEST(KnownHallucinations, PhrasesPrefixesLinksAndCredits) {
  const LineCase cases[] = {
      {"[00:12] Thanks for watching!", true},
      {"[00:12] THANKS FOR WATCHING...", true},
      {"[00:12] thanks for watching the demo", false},
      {"[00:12]   Please like and subscribe ?! ", true},
      {"Don't forget to subscribe.", true},  // no time stamp: the whole line is the text
      {"[01:00] Subtitles by J. Doe", true},
      {"[01:00] subtitled by J. Doe", false},
      {"[01:00] Transcripted by someone", true},
      {"[01:00] Captioned by Rev", true},
      {"[01:00] www.example.com", true},
      {"[01:00] https://example.com/watch more", true},
      {"[01:00] HTTP://EXAMPLE.COM", true},
      {"[01:00] see www.example.com for the slides", false},
      {"[01:00] httpx is a library", false},
      {"[02:00] Amara.org community", true},
      {"[02:00] The amara.org community.", true},
      {"[02:00] Subtitles by the Amara.org community", true},
      {"[02:00] Translated by the Amara.org Community", true},
      {"[02:00] Transcribed by the Amara.org community", true},
      {"[02:00] we thank the amara.org community for this", false},
      {"[02:00] the example.org community", false},
      {"", false},
      {"[03:00] ", false},
      {"[03:00] ...", false},  // empty once the dots go: kept
  };
  for (const auto& c : cases) {
    const Lines out = strip_known_hallucinations({c.line});
    EXPECT_EQ(out.empty(), c.removed) << c.line;
    if (!c.removed) {
      ASSERT_EQ(out.size(), 1u) << c.line;
      EXPECT_EQ(out[0], c.line);  // kept byte for byte, not normalized
    }
  }
}

TEST(TrailingCommands, LastLineAndOnceMore) {
  struct Case {
    const char* name;
    Lines in;
    Lines out;
  };
  const Case cases[] = {
      {"one command", {"[10:00] okay, so next steps", "[10:05] OK stop."}, {"[10:00] okay, so next steps"}},
      {"two commands removed, a third kept",
       {"[09:55] stop recording", "[10:00] end the recording", "[10:05] Okay stop"},
       {"[09:55] stop recording"}},
      {"ends with a command", {"[10:05] please stop recording"}, {}},
      {"a blank before the final dot", {"[10:05] stop recording ."}, {"[10:05] stop recording ."}},
      {"command mid-line", {"[10:05] stop recording the call now"}, {"[10:05] stop recording the call now"}},
      {"hey orvane", {"[10:00] fine", "[10:05] Hey Orvane stop..."}, {"[10:00] fine"}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_trailing_commands(c.in), c.out) << c.name;
}

TEST(CleanSegments, DedupMarkersFollowTheSwitch) {
  const Lines in = {"[00:01] hello there", "[00:02] hello there", "[00:03] hello there", "[00:04] and then"};
  SegmentCleanOptions options{.dedup_segments = true};
  const auto dropped = clean_segments_with_options(in, options);
  EXPECT_EQ(dropped.lines, (Lines{"[00:01] hello there", "[00:04] and then"}));
  EXPECT_EQ(dropped.report.after_dedup, 2u);
  EXPECT_EQ(dropped.report.removed, 2u);

  options.keep_dedup_markers = true;
  const auto kept = clean_segments_with_options(in, options);
  ASSERT_EQ(kept.lines.size(), 3u);
  EXPECT_TRUE(kept.lines[1].starts_with("[...] [repeated audio removed"));
  EXPECT_EQ(kept.report.after_dedup, 3u);
}

TEST(CleanSegments, ReportCarriesCountsThroughDisabledSteps) {
  const Lines in = {"[00:01] Thanks for watching!", "[00:02] real words", "[00:03] stop recording"};
  const auto out = clean_segments_with_options(in, {.strip_known_hallucinations = true});
  EXPECT_EQ(out.lines, (Lines{"[00:02] real words", "[00:03] stop recording"}));
  const auto& r = out.report;
  EXPECT_EQ(r.input, 3u);
  for (std::size_t after : {r.after_hallucinations, r.after_dedup, r.after_interleaved, r.after_script_filter,
                            r.after_trailing_commands, r.after_trailing_noise, r.after_noise_markers})
    EXPECT_EQ(after, 2u);
  EXPECT_EQ(r.removed, 1u);
}

TEST(CleanTranscript, SplitsCleansAndJoins) {
  // Hallucinations go before the stop command is looked for, so the command under the
  // credit line is found.
  const auto out = clean_transcript("[00:01] we ship friday\n[00:05] stop recording\n[00:06] Thanks for watching!");
  EXPECT_EQ(out.text, "[00:01] we ship friday");
  EXPECT_EQ(out.report.input, 3u);
  EXPECT_EQ(out.report.after_hallucinations, 2u);
  EXPECT_EQ(out.report.after_trailing_commands, 1u);
  EXPECT_EQ(out.report.removed, 2u);

  // A final line break is a last, empty line, which stops the command guard there.
  const auto tail = clean_transcript("[00:01] words\n[00:05] stop recording\n");
  EXPECT_EQ(tail.text, "[00:01] words\n[00:05] stop recording\n");
  EXPECT_EQ(tail.report.removed, 0u);
}

TEST(CleanTranscript, OnlyNoise) {
  EXPECT_TRUE(clean_transcript("[00:00] [Laughter]\n[00:04] (applause)").report.only_noise);
  EXPECT_TRUE(clean_transcript("[00:00] [Laughter]\n\n[00:04] (applause)").report.only_noise);  // blank lines aside
  EXPECT_FALSE(clean_transcript("").report.only_noise);
  EXPECT_FALSE(clean_transcript("[00:00] [Laughter]\n[00:04] so anyway").report.only_noise);
}

}  // namespace segment_clean_test
}  // namespace orvane::whisper_guard::segments
