#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "warnings.hpp"

namespace orvane::pipeline {
namespace {

using note::markdown::CaptureWarning;
using note::markdown::FailureKind;
using note::markdown::RecordingHealth;

TEST(SummarizationWarnings, ByEngine) {
  EXPECT_TRUE(detect_summarization_warnings(std::nullopt, "none", "", 0, true).empty());
  EXPECT_TRUE(detect_summarization_warnings(std::string(), "claude", "", 0, true).empty());  // an empty summary exists
  EXPECT_TRUE(detect_summarization_warnings(std::nullopt, "claude", "", 0, false).empty());

  const auto other = detect_summarization_warnings(std::nullopt, "None", "", 300, true);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].reason, "summarize_failed");
  EXPECT_EQ(other[0].timeout_secs, std::nullopt);
  EXPECT_EQ(other[0].message, "Summarization via engine `None` produced no output; see logs/orvane.log for the "
                              "precise reason.");

  const auto agent = detect_summarization_warnings(std::nullopt, "agent", "codex exec", 300, true);
  ASSERT_EQ(agent.size(), 1u);
  EXPECT_EQ(agent[0].timeout_secs, 300u);
  EXPECT_EQ(agent[0].message, "Summarization via agent `codex exec` produced no output (timeout budget 300s, or agent "
                              "error); see logs/orvane.log for the precise reason.");

  const auto automatic = detect_summarization_warnings(std::nullopt, "auto", "", 120, true);
  ASSERT_EQ(automatic.size(), 1u);
  EXPECT_EQ(automatic[0].timeout_secs, 120u);
  EXPECT_NE(automatic[0].message->find("under the 120s budget); see logs/orvane.log"), std::string::npos);
}

TEST(EngineFallbackWarning, OnlyANamedEngineThatDidNotRun) {
  config::Config config;
  config.transcription.model = " small ";
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"WHISPER", std::nullopt},
      {"auto", std::nullopt},  // auto ran what it chose: the default engine is no fall-back
      {" Auto ", std::nullopt},
      {"sherpa",
       "Requested transcription engine `sherpa` did not run (this build was compiled without the sherpa engine); "
       "this transcript was produced by `whisper` using model `small`."},
      {"apple-speech",
       "Requested transcription engine `apple-speech` did not run (not available on this platform); this transcript "
       "was produced by `whisper` using model `small`."},
  };
  for (const auto& [engine, expected] : cases) {
    config.transcription.engine = engine;
    const auto warning = detect_engine_fallback_warning(config);
    EXPECT_EQ(warning ? warning->message : std::nullopt, expected) << engine;
    if (warning) {
      EXPECT_EQ(warning->reason, "engine_fallback");
    }
  }
}

TEST(DiarizationAndCoverageWarnings, Table) {
  using D = speakers::diarize::DiarizationUnavailable;
  EXPECT_EQ(detect_diarization_warning(std::nullopt), std::nullopt);
  EXPECT_EQ(detect_diarization_warning(D{D::Disabled{}}), std::nullopt);
  const auto busy = detect_diarization_warning(D{D::LeaseHeld{}});
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->step, "diarize");
  EXPECT_EQ(busy->reason, "worker_busy");
  EXPECT_TRUE(busy->message->starts_with("Speaker diarization produced no labels ("));

  EXPECT_EQ(detect_summary_coverage_warning(summarize::SummaryCoverage{.complete = true, .transcript_bytes = 0, .notes_bytes = 0, .source_chunks = 1,
                                                                       .completed_chunks = 1, .detail = {}}), std::nullopt);
  const auto partial = detect_summary_coverage_warning(summarize::SummaryCoverage{
      .complete = false, .transcript_bytes = 900, .notes_bytes = 12, .source_chunks = 4, .completed_chunks = 3,
      .detail = "Chunk 4 timed out."});
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->message, "Agent input coverage: incomplete. 3/4 source chunks; 900 transcript bytes and 12 "
                              "user-note bytes. Chunk 4 timed out.");
}

TEST(SilentStemWarning, MicrophoneWinsOverSystem) {
  const auto warning = [](std::string kind, std::string message = {}) {
    return CaptureWarning{FailureKind::other(std::move(kind)), note::markdown::CaptureSource::Voice, std::move(message)};
  };
  RecordingHealth both;
  both.capture_warnings = {warning("native-call-system-stem-recovery"), warning("native-call-microphone-stem-recovery")};
  EXPECT_EQ(detect_silent_remote_stem_warning(false, both)->reason, "microphone_audio_not_captured");
  EXPECT_EQ(detect_silent_remote_stem_warning(true, both), std::nullopt);

  RecordingHealth generic;
  generic.capture_warnings = {warning("native-call-stem-recovery", "The System-Audio stem was silent")};
  EXPECT_EQ(detect_silent_remote_stem_warning(false, generic)->reason, "remote_audio_not_captured");
  generic.capture_warnings = {warning("native-call-stem-recovery", "mic stem was silent")};
  EXPECT_EQ(detect_silent_remote_stem_warning(false, generic), std::nullopt);
  EXPECT_EQ(detect_silent_remote_stem_warning(false, std::nullopt), std::nullopt);
}

TEST(SuppressTranscript, NoiseOnSparseStems) {
  RecordingHealth health;
  health.system_stem_active_ratio = 0.001f;
  const std::string noise = "[0:00] [Music]\n\n[SPEAKER_0 0:05] (applause)\n[silence]\n";
  const std::tuple<float, const char*, bool> cases[] = {
      {0.019f, noise.c_str(), true},
      {0.02f, noise.c_str(), false},
      {0.019f, "", false},  // no marker seen
      {0.019f, "[0:00] [Music]\n[0:04] hello there\n", false},
  };
  for (const auto& [voice, transcript, suppressed] : cases) {
    health.voice_stem_active_ratio = voice;
    EXPECT_EQ(should_suppress_transcript(transcript, health).has_value(), suppressed) << voice << transcript;
  }
  health.voice_stem_active_ratio = 0.019f;
  const auto result = should_suppress_transcript(noise, health);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "*No audible content was captured. See capture diagnostics.*");
  EXPECT_EQ(result->reason, "all-noise transcript on sparse stems (voice active 0.019, system active 0.001, threshold "
                            "0.02); whisper produced only non-speech markers - body suppressed");
  EXPECT_EQ(should_suppress_transcript(noise, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace orvane::pipeline
