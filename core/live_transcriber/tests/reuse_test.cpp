// Live transcript reuse: the decision over hand-written manifests and generated audio
// (with each gap's audio checked as the gap transcriber receives it), the merge of live
// and batch lines, the gap padding, the not-reused records, and the gap folder gone
// after every call, through a stub and through the real coordinator.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/config/config.hpp"
#include "orvane/live/coverage.hpp"
#include "orvane/live_transcriber/reuse.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "reuse_audio.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "support_audio.hpp"
#include "whisper_test_model.hpp"

namespace orvane::live_transcriber::live_reuse {
namespace {

namespace fs = std::filesystem;
using live::live_transcript::CoverageSpan;
using live::live_transcript::CoverageUtterance;
using orvane::test_support::TempDir;
using transcribe::transcription_coordinator::ContentType;

constexpr const char* reuse_target = "orvane_core::live_transcriber";

// ---- Audio and manifests ----------------------------------------------------------------------

// The value of every sample is its millisecond (below 16 384, so a stem mix keeps it
// exactly): the first sample of a gap's audio tells where it was cut.
std::int16_t ramp(std::uint64_t sample) { return static_cast<std::int16_t>(sample / 16 % 16'000); }

struct WavShape {
  std::uint32_t rate = 16'000;
  std::uint16_t channels = 1;
  std::uint16_t bits = 16;
  std::uint16_t tag = 1;
};

void write_wav(const fs::path& path, std::uint64_t frames, WavShape shape = {}) {
  const std::uint32_t bytes_per_frame = shape.channels * shape.bits / 8u;
  const auto data = static_cast<std::uint32_t>(frames * bytes_per_frame);
  std::string out(44, '\0');
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::memcpy(out.data(), "RIFF", 4);
  put(4, 36 + data, 4);
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, shape.tag, 2);
  put(22, shape.channels, 2);
  put(24, shape.rate, 4);
  put(28, shape.rate * bytes_per_frame, 4);
  put(32, bytes_per_frame, 2);
  put(34, shape.bits, 2);
  std::memcpy(out.data() + 36, "data", 4);
  put(40, data, 4);
  out.reserve(44 + data);
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < shape.channels; ++c) {
      if (shape.bits == 32) {
        const float v = ramp(f) / 32768.0f;
        out.append(reinterpret_cast<const char*>(&v), 4);
      } else {
        const auto v = static_cast<std::uint16_t>(ramp(f));
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
      }
    }
  }
  orvane::test_support::write_text(path, out);
}

struct Utt {
  std::uint64_t start_ms, end_ms;
  std::string text;
};

std::string manifest(std::uint64_t fed_ms, bool complete, const std::vector<Utt>& utterances,
                     const std::vector<std::pair<std::uint64_t, std::uint64_t>>& missing = {},
                     std::optional<std::string> language = std::nullopt) {
  nlohmann::ordered_json m = {{"version", 1}, {"fed_ms", fed_ms}, {"utterances", nlohmann::json::array()},
                              {"missing", nlohmann::json::array()}, {"complete", complete}};
  for (const auto& u : utterances) m["utterances"].push_back({{"start_ms", u.start_ms}, {"end_ms", u.end_ms}, {"text", u.text}});
  for (const auto& [s, e] : missing) m["missing"].push_back({{"start_ms", s}, {"end_ms", e}});
  m["language"] = language ? nlohmann::json(*language) : nlohmann::json();
  return m.dump();
}

const std::vector<Utt> hello = {{0, 1'000, " Hello there "}};

// ---- The gap transcriber's view ---------------------------------------------------------------

struct GapSeen {
  std::uint64_t start_ms = 0;  // from the first sample's value
  std::uint64_t length_ms = 0;
  mode_t file_mode = 0;
  mode_t dir_mode = 0;
  fs::path dir;
  ContentType content = ContentType::Meeting;
  std::optional<std::string> config_language;
  std::optional<std::string> hints_language;
};

GapSeen look_at_gap(const fs::path& wav) {
  GapSeen seen;
  const std::string bytes = orvane::test_support::read_text(wav);
  if (bytes.size() >= 46) {
    std::int16_t first = 0;
    std::memcpy(&first, bytes.data() + 44, 2);
    seen.start_ms = static_cast<std::uint64_t>(first);
    seen.length_ms = (bytes.size() - 44) / 2 / 16;
  }
  seen.file_mode = orvane::test_support::mode_of(wav);
  seen.dir_mode = orvane::test_support::mode_of(wav.parent_path());
  seen.dir = wav.parent_path();
  return seen;
}

using Answer = std::expected<transcribe::BatchTranscript, TranscribeError>;

struct StubTranscriber {
  std::vector<GapSeen> seen;
  std::vector<Answer> answers;  // one per gap, in order; past the end: no text

  GapTranscriber fn() {
    return [this](const fs::path& wav, ContentType content, const config::Config& config,
                  const transcribe::DecodeHints& hints) -> Answer {
      GapSeen gap = look_at_gap(wav);
      gap.content = content;
      gap.config_language = config.transcription.language;
      gap.hints_language = hints.language;
      seen.push_back(gap);
      if (seen.size() <= answers.size()) return answers[seen.size() - 1];
      return transcribe::BatchTranscript{};
    };
  }
};

Answer failure(TranscribeError error) { return std::unexpected(std::move(error)); }

Answer text_answer(std::string text) {
  transcribe::BatchTranscript t;
  t.text = std::move(text);
  return t;
}

// ---- The home of one case ---------------------------------------------------------------------

class ReuseHome : public ::testing::Test {
 protected:
  TempDir dir_;
  orvane::test_support::ScopedEnv data_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  config::Config config_;

  // Where a recording waits for processing: the data directory's queue, whose files the
  // process may change (a recording elsewhere is read where it lies, its manifest kept).
  fs::path recording(const std::string& name) const {
    const fs::path queue = dir_ / "data" / "jobs";
    fs::create_directories(queue);
    return queue / name;
  }

  void keep_manifest(const fs::path& rec, const std::string& text) const {
    orvane::test_support::write_text(live::live_transcript::kept_manifest_path(rec), text);
  }

  static std::vector<nlohmann::json> steps(const std::string& step) {
    std::vector<nlohmann::json> out;
    std::istringstream in(orvane::test_support::read_text(base::logging::log_path()));
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("step", "") == step) out.push_back(std::move(j));
    }
    return out;
  }

  static std::vector<std::string> not_reused_reasons() {
    std::vector<std::string> out;
    for (const auto& j : steps("live_transcript_not_reused")) out.push_back(j["extra"].value("reason", "?"));
    return out;
  }

  // Whatever a call left of its gap folders in the data directory.
  std::vector<fs::path> gap_folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_ / "data", ec))
      if (entry.path().filename().string().starts_with("pellum-live-gap-")) out.push_back(entry.path());
    return out;
  }
};

// ---- The decision -----------------------------------------------------------------------------

enum class Audio { Wav, Wav44k, Stereo, Float, HeaderOnly, Missing, MovVoice, MovSystem, MovBoth, MovNone };

using Gap = std::pair<std::uint64_t, std::uint64_t>;

struct DecisionCase {
  std::string name;
  std::string manifest;  // empty: none beside the audio
  std::optional<std::string> reason;  // not reused, with this record
  std::vector<Gap> gaps = {};         // reused, these cut and transcribed
  Audio audio = Audio::Wav;
  std::string file = "a.wav";
  std::uint64_t audio_ms = 15'000;
  std::string text = "[0:00] Hello there\n";  // of a plan
};

void make_audio(const fs::path& rec, const DecisionCase& c) {
  const std::uint64_t frames = c.audio_ms * 16;
  auto stem = [&](const char* ext) {
    auto p = rec;
    p.replace_extension(ext);
    return p;
  };
  switch (c.audio) {
    case Audio::Wav: write_wav(rec, frames); break;
    case Audio::Wav44k: write_wav(rec, c.audio_ms * 441 / 10, {.rate = 44'100}); break;
    case Audio::Stereo: write_wav(rec, frames, {.channels = 2}); break;
    case Audio::Float: write_wav(rec, frames, {.bits = 32, .tag = 3}); break;
    case Audio::HeaderOnly: write_wav(rec, 0); break;
    case Audio::Missing: break;
    case Audio::MovVoice: write_wav(stem("voice.wav"), frames); break;
    case Audio::MovSystem: write_wav(stem("system.wav"), frames); break;
    case Audio::MovBoth:
      // The system stem is silent and shorter: the mix is the voice's ramp, its full length.
      write_wav(stem("voice.wav"), frames);
      write_wav(stem("system.wav"), 0);
      break;
    case Audio::MovNone: break;
  }
  if (c.file.ends_with(".mov") && c.audio != Audio::Missing) orvane::test_support::write_text(rec, "moov");
}

TEST_F(ReuseHome, DecisionTable) {
  const std::string mismatch = "manifest does not match the audio or too much is uncovered";
  const std::string unusable = "audio is neither a 16 kHz mono 16-bit wav nor a native call with stems";
  const std::vector<DecisionCase> cases = {
      {"complete and exact: the live text alone", manifest(15'000, true, hello), {}, {}},
      {"complete, 599 ms short: the tail is too short to transcribe", manifest(14'401, true, hello), {}, {}},
      {"complete, 2,500 ms longer than the audio", manifest(17'500, true, hello), {}, {}},
      {"complete, 2,500 ms short: the tail, widened at its start", manifest(12'500, true, hello), {}, {{12'100, 15'000}}},
      {"complete, 2,501 ms short", manifest(12'499, true, hello), mismatch},
      {"complete, 2,501 ms longer", manifest(17'501, true, hello), mismatch},
      {"not complete, 10 s short: the tail from 400 ms before fed", manifest(5'000, false, hello), {}, {{4'600, 15'000}}},
      {"not complete, 2,500 ms longer", manifest(17'500, false, hello), {}, {}},
      {"not complete, 2,501 ms longer", manifest(17'501, false, hello), mismatch},
      {"missing spans 1,200 ms apart become one gap",
       manifest(15'000, true, hello, {{3'000, 3'600}, {4'800, 5'400}}), {}, {{2'600, 5'800}}},
      {"missing spans 1,600 ms apart stay two",
       manifest(15'000, true, hello, {{3'000, 3'600}, {5'200, 5'800}}), {}, {{2'600, 4'000}, {4'800, 6'200}}},
      {"an isolated 500 ms missing span is ignored", manifest(15'000, true, hello, {{3'000, 3'500}}), {}, {}},
      {"an isolated 600 ms span becomes 1,400 ms", manifest(15'000, true, hello, {{3'000, 3'600}}), {}, {{2'600, 4'000}}},
      {"spans at the audio's edges are widened only inward",
       manifest(15'000, true, hello, {{100, 700}, {14'400, 15'000}}), {}, {{0, 1'100}, {14'000, 15'000}}},
      {"a missing span past the audio's end is cut at it",
       manifest(17'000, true, hello, {{14'800, 16'900}}), {}, {{14'400, 15'000}}},
      {"a missing span starting past the end widens to nothing",
       manifest(17'400, true, hello, {{15'500, 17'400}}), {}, {}},
      {"an utterance ending after fed_ms", manifest(10'000, false, {{0, 10'001, "x"}}), mismatch},
      {"an utterance ending before it starts", manifest(15'000, true, {{2'000, 2'000, "x"}}), mismatch},
      {"a missing span ending after fed_ms", manifest(10'000, false, hello, {{9'000, 10'001}}), mismatch},
      {"no utterances", manifest(15'000, true, {}), "the live transcript is empty"},
      {"no utterances and a mismatch: the mismatch is told", manifest(30'000, true, {}), mismatch},
      {"utterances without text and no gaps: an empty transcript", manifest(15'000, true, {{0, 900, "  "}}), {}, {},
       Audio::Wav, "a.wav", 15'000, ""},
      {"audio without samples", manifest(0, true, hello), mismatch, {}, Audio::HeaderOnly},
      {"44.1 kHz", manifest(15'000, true, hello), unusable, {}, Audio::Wav44k},
      {"stereo", manifest(15'000, true, hello), unusable, {}, Audio::Stereo},
      {"float samples", manifest(15'000, true, hello), unusable, {}, Audio::Float},
      {"a recording that is gone", manifest(15'000, true, hello), unusable, {}, Audio::Missing},
      {"the extension is compared exactly", manifest(15'000, true, hello), unusable, {}, Audio::Wav, "a.WAV"},
      {"a name whose only dot leads has no extension", manifest(15'000, true, hello), unusable, {}, Audio::Wav, ".wav"},
      {"another format", manifest(15'000, true, hello), unusable, {}, Audio::Wav, "a.m4a"},
      {"a call with both stems missing", manifest(15'000, true, hello), unusable, {}, Audio::MovNone, "a.mov"},
      {"a call with its voice stem only", manifest(5'000, false, hello), {}, {{4'600, 15'000}}, Audio::MovVoice, "a.mov"},
      {"a call with its system stem only", manifest(5'000, false, hello), {}, {{4'600, 15'000}}, Audio::MovSystem, "a.mov"},
      {"a call with both stems, one of them empty", manifest(5'000, false, hello), {}, {{4'600, 15'000}}, Audio::MovBoth,
       "a.mov"},
      {"a manifest of another version counts as none", R"({"version":2,"fed_ms":15000,"utterances":[],"missing":[]})",
       "no live coverage manifest beside the audio"},
      {"no manifest", "", "no live coverage manifest beside the audio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = recording(fmt::format("case-{}", &c - cases.data()));
    fs::create_directories(folder);
    const fs::path rec = folder / c.file;
    make_audio(rec, c);
    if (!c.manifest.empty()) keep_manifest(rec, c.manifest);
    fs::remove(base::logging::log_path());
    StubTranscriber stub;
    const auto plan = plan_live_reuse(rec, ContentType::Meeting, config_, {}, stub.fn());

    EXPECT_FALSE(fs::exists(live::live_transcript::kept_manifest_path(rec)));
    EXPECT_EQ(gap_folders(), std::vector<fs::path>{});
    if (c.reason) {
      EXPECT_FALSE(plan);
      EXPECT_EQ(not_reused_reasons(), std::vector<std::string>{*c.reason});
      EXPECT_TRUE(stub.seen.empty());
      continue;
    }
    ASSERT_TRUE(plan);
    EXPECT_EQ(not_reused_reasons(), std::vector<std::string>{});
    std::vector<Gap> cut;
    std::uint64_t total = 0;
    for (const auto& g : stub.seen) cut.emplace_back(g.start_ms, g.start_ms + g.length_ms);
    for (const auto& [s, e] : c.gaps) total += e - s;
    EXPECT_EQ(cut, c.gaps);
    EXPECT_EQ(plan->batch_spans, c.gaps.size());
    EXPECT_EQ(plan->batch_audio_ms, total);
    EXPECT_EQ(plan->live_utterances, 1u);
    EXPECT_DOUBLE_EQ(plan->transcript.stats.audio_secs, 15.0);
    EXPECT_TRUE(plan->transcript.segments.empty());
    EXPECT_FALSE(plan->transcript.language);
    EXPECT_EQ(plan->transcript.text, c.text);
  }
}

TEST_F(ReuseHome, SettingsDecideBeforeTheManifestIsLookedAt) {
  struct Case {
    std::string name;
    bool sidecar, reuse, with_manifest;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"off, no manifest: nothing is recorded", true, false, false, {}},
      {"sidecar off, no manifest", false, true, false, {}},
      {"reuse off, a manifest", true, false, true, {"disabled in settings"}},
      {"sidecar off, a manifest", false, true, true, {"disabled in settings"}},
  };
  const fs::path rec = recording("a.wav");
  write_wav(rec, 16'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(base::logging::log_path());
    if (c.with_manifest) keep_manifest(rec, manifest(1'000, true, hello));
    config_.live_transcript.recording_sidecar = c.sidecar;
    config_.live_transcript.reuse_on_stop = c.reuse;
    StubTranscriber stub;
    EXPECT_FALSE(plan_live_reuse(rec, ContentType::Meeting, config_, {}, stub.fn()));
    EXPECT_EQ(not_reused_reasons(), c.reasons);
    EXPECT_FALSE(fs::exists(live::live_transcript::kept_manifest_path(rec)));
  }
}

TEST_F(ReuseHome, NotReusedWritesTheDiagnosticAndTheStepLine) {
  orvane::test_support::LogCapture log(reuse_target);
  not_reused("the live transcript is empty");
  EXPECT_EQ(log.count_containing(
                "info live transcript not reused; transcribing the whole recording reason=\"the live transcript is empty\""),
            1u);
  const auto lines = steps("live_transcript_not_reused");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "info");
  EXPECT_EQ(lines[0]["file"], "");
  EXPECT_EQ(lines[0]["duration_ms"], 0);
  EXPECT_EQ(lines[0]["extra"], (nlohmann::json{{"reason", "the live transcript is empty"}}));
}

TEST_F(ReuseHome, GapsAreCutIntoPrivateFilesAndTranscribedInTheLiveLanguage) {
  const fs::path rec = recording("a.wav");
  write_wav(rec, 15'000 * 16);
  struct Case {
    std::string name;
    std::optional<std::string> configured;
    std::optional<std::string> manifest_language;
    std::optional<std::string> config_language;  // what the gap's configuration says
    std::optional<std::string> hints_language;
  };
  const std::vector<Case> cases = {
      {"the live language where the settings force none", std::nullopt, "de", "de", "de"},
      {"\"auto\" forces none", "auto", " DE ", " DE ", "de"},
      {"a forced language wins", "fr", "de", "fr", "fr"},
      {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keep_manifest(rec, manifest(5'000, false, hello, {}, c.manifest_language));
    config_.transcription.language = c.configured;
    transcribe::DecodeHints hints;
    hints.language = "it";
    StubTranscriber stub;
    ASSERT_TRUE(plan_live_reuse(rec, ContentType::Memo, config_, hints, stub.fn()));
    ASSERT_EQ(stub.seen.size(), 1u);
    const auto& gap = stub.seen[0];
    EXPECT_EQ(gap.content, ContentType::Memo);
    EXPECT_EQ(gap.config_language, c.config_language);
    EXPECT_EQ(gap.hints_language, c.hints_language);
    EXPECT_EQ(gap.file_mode, 0600u);
    EXPECT_EQ(gap.dir_mode, 0700u);
    EXPECT_EQ(gap.dir.parent_path(), dir_ / "data");
    const std::string name = gap.dir.filename().string();
    ASSERT_EQ(name.size(), std::string("pellum-live-gap-").size() + 6);
    EXPECT_TRUE(name.starts_with("pellum-live-gap-"));
    EXPECT_FALSE(fs::exists(gap.dir));
  }
}

TEST_F(ReuseHome, GapTextIsMergedAndAnyGapFailureFallsBackSilently) {
  const fs::path rec = recording("a.wav");
  write_wav(rec, 15'000 * 16);
  const auto two_gaps = manifest(15'000, true, {{0, 2'000, "Live one"}, {7'000, 9'000, "Live two"}},
                                 {{3'000, 3'600}, {10'000, 10'600}});
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    std::optional<std::string> text;  // none: no plan
  };
  const std::vector<Case> cases = {
      {"both gaps answer",
       {text_answer("[0:00] first gap\n"), text_answer("[0:01] second gap\n")},
       "[0:00] Live one\n[0:02] first gap.\n[0:07] Live two\n[0:10] second gap.\n"},
      {"a gap without speech is an empty gap",
       {text_answer("[0:00] first gap\n"), failure(TranscribeError::EmptyAudio{})},
       "[0:00] Live one\n[0:02] first gap.\n[0:07] Live two\n"},
      {"a failed second gap: no plan", {text_answer("x\n"), failure(TranscribeError::TranscriptionFailed{"boom"})}, std::nullopt},
      {"a missing model: no plan", {failure(TranscribeError::ModelNotFound{"no model"})}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keep_manifest(rec, two_gaps);
    fs::remove(base::logging::log_path());
    StubTranscriber stub;
    stub.answers = c.answers;
    const auto plan = plan_live_reuse(rec, ContentType::Meeting, config_, {}, stub.fn());
    EXPECT_EQ(gap_folders(), std::vector<fs::path>{});
    EXPECT_EQ(not_reused_reasons(), std::vector<std::string>{});
    if (!c.text) {
      EXPECT_FALSE(plan);
      continue;
    }
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->transcript.text, *c.text);
    EXPECT_EQ(plan->live_utterances, 2u);
    EXPECT_EQ(plan->batch_spans, 2u);
    EXPECT_EQ(plan->batch_audio_ms, 2'800u);
  }
}

TEST_F(ReuseHome, AThrowingTranscriberFallsBackAndCleansUp) {
  const fs::path rec = recording("a.wav");
  write_wav(rec, 15'000 * 16);
  keep_manifest(rec, manifest(5'000, false, hello));
  const GapTranscriber throws = [](const fs::path&, ContentType, const config::Config&,
                                   const transcribe::DecodeHints&) -> Answer { throw std::runtime_error("engine blew up"); };
  EXPECT_FALSE(plan_live_reuse(rec, ContentType::Meeting, config_, {}, throws));
  EXPECT_EQ(gap_folders(), std::vector<fs::path>{});
}

TEST_F(ReuseHome, AFailedGapWriteLeavesNoFolder) {
  // The gap's 10 s (320,000 bytes) cannot be written under a 64 KiB file size limit; a
  // child process takes the limit so this one keeps writing.
  const fs::path rec = recording("a.wav");
  write_wav(rec, 15'000 * 16);
  keep_manifest(rec, manifest(5'000, false, hello));
  orvane::test_support::ForkedChild child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65'536, 65'536};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    bool called = false;
    const GapTranscriber note_call = [&](const fs::path&, ContentType, const config::Config&,
                                         const transcribe::DecodeHints&) -> Answer {
      called = true;
      return transcribe::BatchTranscript{};
    };
    if (plan_live_reuse(rec, ContentType::Meeting, config_, {}, note_call)) return 3;
    return called ? 4 : 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(gap_folders(), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(live::live_transcript::kept_manifest_path(rec)));
}

// ---- Merging ----------------------------------------------------------------------------------

TEST(MergeLiveAndBatch, Table) {
  struct Case {
    std::string name;
    std::vector<CoverageUtterance> live;
    std::vector<GapTranscript> gaps;
    std::string merged;
  };
  const std::vector<Case> cases = {
      {"a stamped line moves from the gap's start", {}, {{65'000, 70'000, "[0:03] Hello"}}, "[1:08] Hello.\n"},
      {"a line inside a live utterance is dropped",
       {{67'500, 69'000, "Live"}},
       {{65'000, 70'000, "[0:03] Hello"}},
       "[1:07] Live\n"},
      {"an utterance without text still covers its moment", {{67'500, 69'000, " "}}, {{65'000, 70'000, "[0:03] Hello"}}, ""},
      {"at an utterance's end the line is outside it", {{60'000, 68'000, "Live"}}, {{65'000, 70'000, "[0:03] Hello"}},
       "[1:00] Live\n[1:08] Hello.\n"},
      {"without a stamp a line sits at the gap's start", {}, {{5'000, 9'000, "  plain words  "}}, "[0:05] plain words.\n"},
      {"hours, minutes and seconds", {}, {{0, 1, "[1:02:03] x"}}, "[62:03] x.\n"},
      {"a leading plus", {}, {{0, 1, "[+0:07] x"}}, "[0:07] x.\n"},
      {"minutes are unbounded with two pieces", {}, {{0, 1, "[61:59] x"}}, "[61:59] x.\n"},
      {"seconds above 59 are text", {}, {{4'000, 5'000, "[1:75] x"}}, "[0:04] [1:75] x.\n"},
      {"minutes above 59 with hours are text", {}, {{0, 1, "[1:60:00] x"}}, "[0:00] [1:60:00] x.\n"},
      {"four pieces are text", {}, {{0, 1, "[1:2:3:4] x"}}, "[0:00] [1:2:3:4] x.\n"},
      {"a space inside the stamp is text", {}, {{0, 1, "[ 0:05] x"}}, "[0:00] [ 0:05] x.\n"},
      {"an empty piece is text", {}, {{0, 1, "[0:] x"}}, "[0:00] [0:] x.\n"},
      {"an overflowing number is text", {}, {{0, 1, "[99999999999999999999:00] x"}}, "[0:00] [99999999999999999999:00] x.\n"},
      {"an hour count whose milliseconds overflow is text",
       {},
       {{0, 1, "[5124095576030431:00:00] x"}},
       "[0:00] [5124095576030431:00:00] x.\n"},
      {"noise markers, blank lines and CR LF", {}, {{0, 1, "[0:01] [MUSIC]\r\n\r\n[0:02] - words  here \r\n"}},
       "[0:02] words here.\n"},
      {"a live item comes before a batch line at the same time",
       {{5'000, 5'000, "Live"}},
       {{5'000, 6'000, "batch"}},
       "[0:05] Live\n[0:05] batch.\n"},
      {"live text is written as it is, trimmed", {{0, 500, "  not cleaned  "}}, {}, "[0:00] not cleaned\n"},
      {"sorted by time, stable", {{9'000, 9'500, "B"}, {1'000, 1'500, "A"}}, {{2'000, 3'000, "[0:05] c\n[0:00] d"}},
       "[0:01] A\n[0:02] d.\n[0:07] c.\n[0:09] B\n"},
      {"past an hour the minutes keep counting", {{3'725'000, 3'726'000, "Late"}}, {}, "[62:05] Late\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_live_and_batch(c.live, c.gaps), c.merged);
  }
}

TEST(PadGaps, Table) {
  const std::vector<std::pair<std::vector<CoverageSpan>, std::vector<CoverageSpan>>> cases = {
      {{{1'000, 1'599}}, {}},
      {{{1'000, 1'600}}, {{600, 2'000}}},
      {{{100, 800}}, {{0, 1'200}}},
      {{{9'000, 9'800}}, {{8'600, 10'000}}},
      {{{5'000, 4'000}, {3'000, 3'000}}, {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pad_gaps(in, 10'000), out);
}

// ---- The real coordinator ---------------------------------------------------------------------

TEST_F(ReuseHome, GapsThroughTheRealCoordinator) {
  whisper_guard::params::ScopedThreadCount threads(1);
  const fs::path models = dir_ / "models";
  fs::create_directories(models);
  auto made = orvane::test_support::make_whisper_test_model(models / "ggml-test.bin", {});
  ASSERT_TRUE(made) << made.error();
  orvane::test_support::speech_wav(dir_ / "said.wav", "Welcome back to the project review.");
  orvane::test_support::speech_wav(dir_ / "missed.wav", "Next item.");
  orvane::test_support::silence_wav(dir_ / "pause.wav", 1.0);
  const fs::path rec = recording("meeting.wav");
  orvane::test_support::join_wavs({dir_ / "said.wav", dir_ / "pause.wav", dir_ / "missed.wav"}, rec);
  const std::uint64_t said_ms = ReuseAudio{dir_ / "said.wav"}.duration_ms();
  const std::uint64_t audio_ms = ReuseAudio{rec}.duration_ms();
  ASSERT_GT(said_ms, 1'000u);

  config_.transcription.model_path = models;
  config_.transcription.model = "test";
  config_.transcription.vad_model = "";
  // The live pass stopped after the first sentence: the rest is one gap.
  keep_manifest(rec, manifest(said_ms + 500, false, {{0, said_ms, "Welcome back to the project review."}}));
  const auto plan = plan_live_reuse(rec, ContentType::Meeting, config_, {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->batch_spans, 1u);
  EXPECT_EQ(plan->batch_audio_ms, audio_ms - (said_ms + 100));
  EXPECT_TRUE(plan->transcript.text.starts_with("[0:00] Welcome back to the project review.\n"));
  std::istringstream lines(plan->transcript.text);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("[0:0")) << line;
  EXPECT_EQ(gap_folders(), std::vector<fs::path>{});

  // Without the model the gap fails and the recording goes to batch, silently.
  config_.transcription.model = "absent";
  keep_manifest(rec, manifest(said_ms + 500, false, {{0, said_ms, "Welcome back."}}));
  fs::remove(base::logging::log_path());
  EXPECT_FALSE(plan_live_reuse(rec, ContentType::Memo, config_, {}));
  EXPECT_EQ(gap_folders(), std::vector<fs::path>{});
  EXPECT_EQ(not_reused_reasons(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(live::live_transcript::kept_manifest_path(rec)));
}

}  // namespace
}  // namespace orvane::live_transcriber::live_reuse
