#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "orvane/speakers/diarize.hpp"
#include "diarize_engine.hpp"
#include "diarize_input.hpp"
#include "orvane/speakers/diarize_transcript.hpp"
#include "orvane/test_support/env.hpp"

#include "legacy_run.hpp"

namespace orvane::speakers::diarize {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct WavSpec {
  std::uint16_t format = 1;  // 1 PCM, 3 float
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
};

void write_wav(const fs::path& path, const WavSpec& w, const std::string& data) {
  std::string h = "RIFF....WAVEfmt ";
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) h.push_back(static_cast<char>(v >> (8 * i))); };
  u32(16);
  u16(w.format);
  u16(w.channels);
  u32(w.rate);
  u32(w.rate * w.channels * w.bits / 8);
  u16(static_cast<std::uint16_t>(w.channels * w.bits / 8));
  u16(w.bits);
  h += "data";
  u32(static_cast<std::uint32_t>(data.size()));
  const std::uint32_t riff = static_cast<std::uint32_t>(h.size() - 8 + data.size());
  std::memcpy(h.data() + 4, &riff, 4);
  std::ofstream(path, std::ios::binary) << h << data;
}

std::string pcm16(const std::vector<float>& samples) {
  std::string out;
  for (const float s : samples) {
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767));
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  return out;
}

std::vector<float> tone(double hz, double seconds, float level) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = level * static_cast<float>(std::sin(2 * M_PI * hz * i / 16000.0));
  return s;
}

class DiarizeRun : public ::testing::Test {
 protected:
  // The test graphs under the real models' file names (links are refused).
  fs::path models(const std::string& segmentation, const std::string& embedding) {
    const fs::path out = dir / "models";
    fs::create_directories(out);
    const fs::path from(PELLUM_ONNX_TEST_MODELS);
    fs::copy_file(from / segmentation, out / "segmentation-3.0.onnx", fs::copy_options::overwrite_existing);
    fs::copy_file(from / embedding, out / "wespeaker_en_voxceleb_CAM++.onnx", fs::copy_options::overwrite_existing);
    return out;
  }
  config::DiarizationConfig config_at(const fs::path& model_path) {
    config::DiarizationConfig c;
    c.engine = "onnx";
    c.model_path = model_path;
    return c;
  }
  std::string decode_error(const fs::path& path) {
    auto r = decode_bounded_wav(path, DiarizationDeadline{});
    return r ? std::string("ok") : r.error();
  }
  orvane::test_support::TempDir dir;
  // Without ffmpeg the settings decide whether the decode worker may stand in.
  orvane::test_support::ScopedEnv config_path{"ORVANE_CONFIG_PATH", (dir / "config.toml").string()};
};

TEST_F(DiarizeRun, BoundedWavRefusals) {
  const auto at = [&](const char* name) { return dir / name; };
  write_wav(at("nan.wav"), {3, 1, 16000, 32}, std::string("\0\0\xc0\x7f", 4));
  // Past the first block the reader hands over: what came before it is no excuse.
  write_wav(at("late-nan.wav"), {3, 1, 16000, 32}, std::string(4 * 5000, '\0') + std::string("\0\0\xc0\x7f", 4));
  write_wav(at("ragged.wav"), {1, 2, 16000, 16}, std::string(6, '\0'));
  write_wav(at("empty.wav"), {}, "");
  write_wav(at("wide.wav"), {1, 33, 16000, 16}, std::string(66, '\0'));
  write_wav(at("zero-rate.wav"), {1, 1, 0, 16}, std::string(2, '\0'));
  write_wav(at("song.mp3"), {}, pcm16({0.1f}));
  struct Case {
    const char* name;
    std::string message;
  };
  const Case cases[] = {
      {"nan.wav", "non-finite WAV sample rejected at diarization decode boundary"},
      {"late-nan.wav", "non-finite WAV sample rejected at diarization decode boundary"},
      {"ragged.wav", "WAV ended inside an interleaved frame"},
      {"empty.wav", "decoded audio is empty"},
      {"wide.wav", "audio stream dimensions exceed the resource budget"},
      {"zero-rate.wav", "the WAV file's sample rate is 0"},
      {"song.mp3", "safe diarization preprocessing requires ffmpeg to produce bounded WAV input"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(at(c.name)), c.message) << c.name;
}

TEST_F(DiarizeRun, BoundedWavReadsDepthsAndChannels) {
  // A 24-bit sample of 2^23 − 1 reads as just under 1.0; a capital extension is WAV.
  std::string data;
  for (int i = 0; i < 1600; ++i) data += std::string("\xff\xff\x7f", 3);
  write_wav(dir / "loud.WAV", {1, 1, 16000, 24}, data);
  auto loud = decode_bounded_wav(dir / "loud.WAV", DiarizationDeadline{});
  ASSERT_TRUE(loud.has_value()) << loud.error();
  ASSERT_EQ(loud->samples.size(), 1600u);
  EXPECT_NEAR(loud->samples[800], 1.0f, 1e-3);
  EXPECT_LT(loud->samples[800], 1.0f + 1e-6);

  // Stereo is averaged; 8 kHz comes back at 16 kHz.
  std::vector<float> stereo;
  for (int i = 0; i < 8000; ++i) stereo.insert(stereo.end(), {0.5f, -0.5f});
  write_wav(dir / "stereo.wav", {1, 2, 8000, 16}, pcm16(stereo));
  auto mixed = decode_bounded_wav(dir / "stereo.wav", DiarizationDeadline{});
  ASSERT_TRUE(mixed.has_value()) << mixed.error();
  EXPECT_NEAR(static_cast<double>(mixed->samples.size()), 16000.0, 2.0);
  EXPECT_NEAR(mixed->samples[8000], 0.0f, 1e-3);

  const DiarizationDeadline passed = DiarizationDeadline::after(0s);
  EXPECT_EQ(decode_bounded_wav(dir / "stereo.wav", passed).error(), "diarization deadline exceeded");
}

// 16 kHz needs no resampling: the samples come back exactly as the file holds them,
// under the same deadline as resampled audio.
TEST_F(DiarizeRun, BoundedWavAtModelRateIsExact) {
  std::string mono_data;
  std::string stereo_data;
  std::vector<float> want;
  for (int i = 0; i < 20000; ++i) {
    const auto v = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
    const auto w = static_cast<std::int16_t>(-v / 2);
    for (const std::int16_t x : {v}) mono_data += std::string{static_cast<char>(x & 0xff), static_cast<char>(x >> 8)};
    for (const std::int16_t x : {v, w}) stereo_data += std::string{static_cast<char>(x & 0xff), static_cast<char>(x >> 8)};
    want.push_back(static_cast<float>(v) / 32768.0f);
  }
  write_wav(dir / "mono.wav", {}, mono_data);
  write_wav(dir / "stereo.wav", {1, 2, 16000, 16}, stereo_data);
  auto mono = decode_bounded_wav(dir / "mono.wav", DiarizationDeadline{});
  ASSERT_TRUE(mono.has_value()) << mono.error();
  EXPECT_EQ(std::vector<float>(mono->samples.begin(), mono->samples.end()), want);
  auto stereo = decode_bounded_wav(dir / "stereo.wav", DiarizationDeadline{});
  ASSERT_TRUE(stereo.has_value()) << stereo.error();
  ASSERT_EQ(stereo->samples.size(), want.size());
  const std::int16_t v = -32768 + 7919 * 3;
  EXPECT_EQ(stereo->samples[3], static_cast<float>((v / 32768.0 + static_cast<std::int16_t>(-v / 2) / 32768.0) / 2));

  const DiarizationDeadline passed = DiarizationDeadline::after(0s);
  EXPECT_EQ(decode_bounded_wav(dir / "mono.wav", passed).error(), "diarization deadline exceeded");
  const DiarizationDeadline cancelled = DiarizationDeadline::after(1h);
  cancelled.cancel();
  EXPECT_EQ(decode_bounded_wav(dir / "mono.wav", cancelled).error(), "diarization deadline exceeded");
}

TEST_F(DiarizeRun, EngineRunnerDispatchAndModelMessages) {
  write_wav(dir / "a.wav", {}, pcm16(tone(500, 2, 0.3f)));
  config::DiarizationConfig none = config_at(dir / "nowhere");
  EXPECT_EQ(run_diarization_engine(dir / "a.wav", none, "whisperx", DiarizationDeadline{}).error().text(),
            "unknown diarization engine: whisperx");
  EXPECT_EQ(run_diarization_engine(dir / "a.wav", none, "onnx", DiarizationDeadline{}).error().text(),
            fmt::format("Segmentation model not found at {}. Run `pellum setup --diarization` to download.",
                        (dir / "nowhere" / "segmentation-3.0.onnx").string()));
  const fs::path m = models("segmentation-3.0.onnx", "wespeaker_en_voxceleb_CAM++.onnx");
  fs::remove(m / "wespeaker_en_voxceleb_CAM++.onnx");
  // The embedding model is checked before any audio is read.
  EXPECT_EQ(legacy::run(dir / "missing.wav", config_at(m), DiarizationDeadline{}).error(),
            fmt::format("Embedding model not found at {}. Run `pellum setup --diarization` to download.",
                        (m / "wespeaker_en_voxceleb_CAM++.onnx").string()));
  EXPECT_EQ(legacy::run(dir / "a.wav", config_at(m), DiarizationDeadline::after(0s)).error(),
            "diarization deadline exceeded");
}

TEST_F(DiarizeRun, QuietAudioIsSegmentedAgainLouder) {
  const fs::path m = models("band-segmentation.onnx", "band-embedding.onnx");
  write_wav(dir / "quiet.wav", {}, pcm16(tone(500, 3, 0.005f)));
  auto r = legacy::run(dir / "quiet.wav", config_at(m), DiarizationDeadline{});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->segments.size(), 1u);
  EXPECT_EQ(r->num_speakers, 1u);
  // Silence is no failure: no segments, no speakers.
  write_wav(dir / "silent.wav", {}, pcm16(std::vector<float>(32000, 0.0f)));
  auto silent = legacy::run(dir / "silent.wav", config_at(m), DiarizationDeadline{});
  ASSERT_TRUE(silent.has_value()) << silent.error();
  EXPECT_TRUE(silent->segments.empty());
}

TEST(SubstantialSpeakers, Counts) {
  const std::vector<SpeakerSegment> s = {{"SPEAKER_0", 0, 10}, {"SPEAKER_1", 10, 10.4}, {"SPEAKER_2", 5, 4}};
  const std::string_view first[] = {"SPEAKER_0"};
  EXPECT_EQ(count_substantial_speakers(s, first), 0u);
  EXPECT_EQ(count_substantial_speakers(s), 1u);
}

// Shell scripts standing in for ffmpeg: each answers "-version" like ffmpeg.
fs::path fake_ffmpeg(const fs::path& dir, const std::string& body) {
  const fs::path path = dir / "ffmpeg";
  std::ofstream(path) << "#!/bin/sh\nif [ \"$1\" = -version ]; then echo 'ffmpeg version 6.0'; exit 0; fi\n" << body;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST_F(DiarizeRun, FfmpegGetsTheInputAsAFileUrlOnly) {
  const fs::path args = dir / "args";
  orvane::test_support::ScopedEnv env("ORVANE_FFMPEG",
                                 fake_ffmpeg(dir.path(), "printf '%s\\n' \"$@\" > '" + args.string() + "'\nexit 1\n").string());
  write_wav(dir / "concat:x.m4a", {}, pcm16({0.1f}));
  auto prepared = prepare_diarization_input(dir / "concat:x.m4a", DiarizationDeadline{});
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->path, dir / "concat:x.m4a");  // ffmpeg failed: the recording's own path
  std::ifstream in(args);
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ((std::vector<std::string>(got.begin(), got.begin() + 5)),
            (std::vector<std::string>{"-nostdin", "-protocol_whitelist", "file,pipe", "-i",
                                      "file:" + (dir / "concat:x.m4a").string()}));
  // The ONNX engine then refuses the compressed file.
  const fs::path m = models("segmentation-3.0.onnx", "wespeaker_en_voxceleb_CAM++.onnx");
  EXPECT_EQ(run_diarization_engine(dir / "concat:x.m4a", config_at(m), "onnx", DiarizationDeadline{}).error().text(),
            "safe diarization preprocessing requires ffmpeg to produce bounded WAV input");
}

TEST_F(DiarizeRun, FfmpegOutOfTimeIsAnError) {
  orvane::test_support::ScopedEnv env("ORVANE_FFMPEG", fake_ffmpeg(dir.path(), "sleep 5\n").string());
  auto prepared = prepare_diarization_input(dir / "a.m4a", DiarizationDeadline::after(4s));
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error(), "diarization deadline exceeded during preprocessing");
}

TEST_F(DiarizeRun, WithoutFfmpegCompressedInputReachesTheEngineUnchanged) {
  orvane::test_support::ScopedEnv env("ORVANE_FFMPEG", (dir / "no-ffmpeg").string());
  auto prepared = prepare_diarization_input(dir / "a.m4a", DiarizationDeadline{});
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->path, dir / "a.m4a");
  EXPECT_FALSE(prepared->wav.has_value());
}

int run_tool(const std::string& command) { return std::system(command.c_str()); }

TEST_F(DiarizeRun, RealFfmpegMakesAPrivateWav) {
  const fs::path wav = dir / "tone.wav";
  const fs::path m4a = dir / "tone.m4a";
  write_wav(wav, {1, 1, 44100, 16}, std::string(44100 * 2, '\0'));
  ASSERT_EQ(run_tool("ffmpeg -nostdin -loglevel error -i '" + wav.string() + "' '" + m4a.string() + "'"), 0);
  orvane::test_support::ScopedEnv env("ORVANE_FFMPEG", "/usr/bin/ffmpeg");
  auto prepared = prepare_diarization_input(m4a, DiarizationDeadline{});
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  ASSERT_TRUE(prepared->wav.has_value());
  EXPECT_TRUE(storage::is_capability_path(prepared->path));
  auto decoded = decode_bounded_wav(prepared->path, DiarizationDeadline{});
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_NEAR(static_cast<double>(decoded->samples.size()), 16000.0, 1000.0);
}

// Two voices split into bands (low-passed at 1 kHz, high-passed at 2.5 kHz) taking
// turns with pauses, through the whole entry with the hand-set models.
TEST_F(DiarizeRun, TwoVoicesTakingTurnsGetTwoLabels) {
  const auto voice = [&](const std::string& name, const std::string& text, const std::string& filter) {
    const fs::path raw = dir / (name + "-raw.wav");
    const fs::path out = dir / (name + ".wav");
    EXPECT_EQ(run_tool("espeak-ng -w '" + raw.string() + "' '" + text + "'"), 0);
    EXPECT_EQ(run_tool("sox '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + out.string() + "' " + filter +
                       " norm -3 pad 0 1.5"),
              0);
    return out;
  };
  const fs::path a1 = voice("a1", "the low voice speaks first and keeps talking for a while", "sinc -1000");
  const fs::path b1 = voice("b1", "then the high voice answers with a few words of its own", "sinc 2500");
  const fs::path a2 = voice("a2", "and the low voice comes back to finish the meeting", "sinc -1000");
  const fs::path meeting = dir / "meeting.wav";
  ASSERT_EQ(run_tool("sox '" + a1.string() + "' '" + b1.string() + "' '" + a2.string() + "' '" + meeting.string() + "'"), 0);

  const fs::path m = models("band-segmentation.onnx", "band-embedding.onnx");
  orvane::test_support::ScopedEnv env("ORVANE_FFMPEG", (dir / "no-ffmpeg").string());
  DiarizationOutcome outcome = diarize_with_sources(meeting, config_at(m), {}, false);
  auto* result = std::get_if<DiarizationResult>(&outcome);
  ASSERT_NE(result, nullptr) << std::get<DiarizationUnavailable>(outcome).detail();
  EXPECT_EQ(result->num_speakers, 2u);

  // Line times at the middle of each turn.
  const double first_end = result->segments.front().end;
  std::string transcript = fmt::format("[00:01] hello\n[00:{:02}] answer\n", static_cast<int>(first_end + 3));
  const std::string labelled = apply_speakers(transcript, *result);
  EXPECT_NE(labelled.find("[SPEAKER_1 00:01] hello"), std::string::npos) << labelled;
  EXPECT_NE(labelled.find("[SPEAKER_2 "), std::string::npos) << labelled;
}

}  // namespace
}  // namespace orvane::speakers::diarize
