// The recognizer's run against a scripted platform: the mode's module, assets, the
// audio format, result collection with its timing and rounding, the blank transcript,
// and every failure of the table in the order the run meets them.
#include "transcription_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "orvane/platform_test_support/speech_platform_fake.hpp"

namespace orvane::speech_worker {
namespace {

namespace sp = platform::speech;
using sp::AssetStatus;
using sp::FakeSpeechPlatform;

const std::vector<float> samples(1600, 0.1f);

sp::SpeechResult result(std::string text, double start = 0, double duration = 0.5) {
  return {std::move(text), {true, start}, {true, duration}};
}

TEST(TranscriptionRun, SegmentsTimingAndWords) {
  FakeSpeechPlatform p;
  p.results.push_back({result(" \n "), 1'010'000'000});  // blank: timed, not kept
  p.results.push_back({result("hello", 1.0625, 0.0004), 1'020'000'000});
  p.results.push_back({result("  two\nwords ", -1.0, 0.25), 1'030'000'000});
  p.results.push_back({sp::SpeechResult{"end", {false, 0}, {false, 0}}, 1'040'000'000});
  auto r = run_transcription(p, samples, "speech", "en-US", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->first_result_elapsed_ms, 10u);
  EXPECT_EQ(r->total_elapsed_ms, 250u);
  ASSERT_EQ(r->segments.size(), 3u);
  EXPECT_EQ(r->segments[0].start_ms, 1063u);  // 1062.5 rounds away from zero
  EXPECT_EQ(r->segments[0].duration_ms, 0u);
  EXPECT_EQ(r->segments[1].start_ms, 0u);  // negative
  EXPECT_EQ(r->segments[1].text, "two\nwords");
  EXPECT_EQ(r->segments[2].start_ms, 0u);  // not numeric
  EXPECT_EQ(r->transcript, "hello two\nwords end");
  EXPECT_EQ(r->word_count, 4u);
  EXPECT_TRUE(r->notes.empty());
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->kind, "transcription");
  EXPECT_EQ(r->module_id, "speech-transcriber");
  EXPECT_TRUE(r->runtime_supported);
  EXPECT_EQ(r->os_version, "Version 26.0 (Build 25A1)");
}

TEST(TranscriptionRun, ABlankTranscriptIsASuccessWithItsNote) {
  for (bool any_result : {false, true}) {
    FakeSpeechPlatform p;
    if (any_result) p.results.push_back({result("\t"), 1'005'000'000});
    auto r = run_transcription(p, samples, "speech", "en-US", false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->runtime_supported);
    EXPECT_TRUE(r->segments.empty());
    EXPECT_EQ(r->transcript, "");
    EXPECT_EQ(r->word_count, 0u);
    EXPECT_EQ(r->notes, std::vector<std::string>{"Analyzer completed without emitting transcription results."});
    EXPECT_EQ(r->error, "No transcription results emitted");
    EXPECT_EQ(r->first_result_elapsed_ms.has_value(), any_result);
  }
}

TEST(TranscriptionRun, TheModeChoosesTheModule) {
  FakeSpeechPlatform speech, dictation;
  ASSERT_TRUE(run_transcription(speech, samples, "speech", "de-DE", false));
  ASSERT_TRUE(run_transcription(dictation, samples, "dictation", "de-DE", false));
  EXPECT_EQ(*speech.module,
            (sp::ModuleOptions{sp::ModuleKind::speech_transcriber, "de-DE", false, sp::Reporting::fast_results, true}));
  EXPECT_EQ(*dictation.module, (sp::ModuleOptions{sp::ModuleKind::dictation_transcriber, "de-DE", true,
                                                  sp::Reporting::frequent_finalization, true}));
  // Only speech asks whether the transcriber is available.
  EXPECT_NE(std::ranges::find(speech.calls, "available"), speech.calls.end());
  EXPECT_EQ(std::ranges::find(dictation.calls, "available"), dictation.calls.end());
}

TEST(TranscriptionRun, AssetsAreInstalledOnlyWhenAskedAndNeeded) {
  struct Case {
    std::string name;
    bool ensure;
    std::vector<AssetStatus> statuses;
    std::vector<std::string> asset_calls;
    std::string before, after;
  };
  const Case cases[] = {
      {"not asked", false, {AssetStatus::supported}, {"status", "status"}, "supported", "supported"},
      {"already installed", true, {AssetStatus::installed}, {"status", "status", "status"}, "installed", "installed"},
      {"installed on request",
       true,
       {AssetStatus::supported, AssetStatus::supported, AssetStatus::installed},
       {"status", "status", "request", "install", "status"},
       "supported",
       "installed"},
  };
  for (const auto& c : cases) {
    FakeSpeechPlatform p;
    p.statuses = c.statuses;
    auto r = run_transcription(p, samples, "speech", "en-US", c.ensure);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    std::vector<std::string> asset_calls;
    for (const auto& call : p.calls)
      if (call == "status" || call == "request" || call == "install") asset_calls.push_back(call);
    EXPECT_EQ(asset_calls, c.asset_calls) << c.name;
    EXPECT_EQ(r->asset_status_before, c.before) << c.name;
    EXPECT_EQ(r->asset_status_after, c.after) << c.name;
    EXPECT_EQ(r->ensure_assets, c.ensure) << c.name;
  }
}

TEST(TranscriptionRun, TheAnalyzerGetsTheFormatItWants) {
  FakeSpeechPlatform same;
  ASSERT_TRUE(run_transcription(same, samples, "speech", "en-US", false));
  EXPECT_EQ(std::ranges::find(same.calls, "converter"), same.calls.end());
  EXPECT_EQ(same.input, (std::pair<bool, std::int64_t>{false, 16000}));

  FakeSpeechPlatform other;
  other.best = sp::AudioFormat{48000.0, 1, sp::AudioFormat::Common::float32, false};
  ASSERT_TRUE(run_transcription(other, samples, "speech", "en-US", false));
  EXPECT_EQ(other.converted_frames, 1600u * 3 + 1);
  EXPECT_EQ(other.input, (std::pair<bool, std::int64_t>{true, 48000}));

  FakeSpeechPlatform slow;  // a rate that rounds below 2 uses timescale 1
  slow.best = sp::AudioFormat{1.2, 1, sp::AudioFormat::Common::float32, false};
  ASSERT_TRUE(run_transcription(slow, samples, "speech", "en-US", false));
  EXPECT_EQ(slow.input->second, 1);
}

TEST(TranscriptionRun, AnAnalysisWithoutALastSampleIsCancelled) {
  FakeSpeechPlatform p;
  p.analyze_result = std::optional<sp::MediaTime>();
  ASSERT_TRUE(run_transcription(p, samples, "speech", "en-US", false));
  EXPECT_NE(std::ranges::find(p.calls, "cancel"), p.calls.end());
  EXPECT_EQ(std::ranges::find(p.calls, "finalize"), p.calls.end());
}

TEST(TranscriptionRun, FailuresAreDescribed) {
  using Setup = void (*)(FakeSpeechPlatform&);
  struct Case {
    std::string name;
    Setup setup;
    std::string mode;
    std::string error;
  };
  const sp::PlatformError boom{"The operation couldn't be completed."};
  static const sp::PlatformError platform_error = boom;
  const Case cases[] = {
      {"old system", [](FakeSpeechPlatform& p) { p.os_26 = false; }, "speech",
       R"(unsupportedRuntime("SpeechAnalyzer APIs require macOS 26.0 or newer at runtime."))"},
      {"a type missing", [](FakeSpeechPlatform& p) { p.missing_symbols = {"$s6Speech0A6ModuleMp"}; }, "speech",
       R"(unsupportedRuntime("SpeechAnalyzer types are unavailable on this device."))"},
      {"no source buffer", [](FakeSpeechPlatform& p) { p.source_ok = false; }, "speech",
       R"(speechFailure("Failed to allocate private PCM buffer."))"},
      {"unknown mode", [](FakeSpeechPlatform&) {}, "Speech", R"(invalidInput("Unknown Apple Speech mode."))"},
      {"no installation request",
       [](FakeSpeechPlatform& p) {
         p.statuses = {AssetStatus::supported};
         p.installation_request = false;
       },
       "speech", R"(speechFailure("No Apple Speech asset installation request was available."))"},
      {"the request fails",
       [](FakeSpeechPlatform& p) {
         p.statuses = {AssetStatus::supported};
         p.installation_request = std::unexpected(platform_error);
       },
       "speech", "The operation couldn't be completed."},
      {"transcriber unavailable", [](FakeSpeechPlatform& p) { p.transcriber_available = false; }, "speech",
       R"(speechFailure("SpeechTranscriber unavailable on this device."))"},
      {"dictation unsupported", [](FakeSpeechPlatform& p) { p.statuses = {AssetStatus::unsupported}; }, "dictation",
       R"(speechFailure("DictationTranscriber unsupported for this locale or device."))"},
      {"no format", [](FakeSpeechPlatform& p) { p.best.reset(); }, "speech",
       R"(speechFailure("No compatible audio format is available for the selected modules."))"},
      {"no converter",
       [](FakeSpeechPlatform& p) {
         p.best->sample_rate = 8000;
         p.converter_ok = false;
       },
       "speech", R"(speechFailure("Failed to create Apple Speech audio converter."))"},
      {"no converted buffer",
       [](FakeSpeechPlatform& p) {
         p.best->interleaved = true;
         p.converted_ok = false;
       },
       "speech", R"(speechFailure("Failed to allocate converted audio buffer."))"},
      {"conversion error without an object",
       [](FakeSpeechPlatform& p) {
         p.best->channels = 2;
         p.convert_result = std::unexpected(std::nullopt);
       },
       "speech", R"(speechFailure("Apple Speech audio conversion failed."))"},
      {"conversion error with its object",
       [](FakeSpeechPlatform& p) {
         p.best->common = sp::AudioFormat::Common::int16;
         p.convert_result = std::unexpected(std::optional(platform_error));
       },
       "speech", "The operation couldn't be completed."},
      {"analysis fails", [](FakeSpeechPlatform& p) { p.analyze_result = std::unexpected(platform_error); }, "speech",
       "The operation couldn't be completed."},
      {"finishing fails", [](FakeSpeechPlatform& p) { p.finalize_result = std::unexpected(platform_error); }, "speech",
       "The operation couldn't be completed."},
      {"the result stream fails",
       [](FakeSpeechPlatform& p) {
         p.results.push_back({std::unexpected(platform_error), 1'001'000'000});
       },
       "speech", "The operation couldn't be completed."},
  };
  for (const auto& c : cases) {
    FakeSpeechPlatform p;
    c.setup(p);
    auto r = run_transcription(p, samples, c.mode, "en-US", true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Mode "speech" is not refused for a locale whose assets are unsupported.
  FakeSpeechPlatform speech;
  speech.statuses = {AssetStatus::unsupported};
  speech.installation_request = false;
  auto r = run_transcription(speech, samples, "speech", "xx-XX", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->asset_status_after, "unsupported");
}

TEST(TranscriptionRun, WordsAndTrimmingFollowUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::uint64_t words;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"one", 1, "one"},
      {"  a\u00a0b\u3000c\n", 3, "a\u00a0b\u3000c"},
      {"\u2028x\u2029", 1, "x"},
      {"caf\u00e9 na\u00efve", 2, "caf\u00e9 na\u00efve"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_words(c.text), c.words) << c.text;
    EXPECT_EQ(trim_space(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
}  // namespace orvane::speech_worker
