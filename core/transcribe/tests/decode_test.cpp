// Decoding to 16 kHz mono: the WAV rules as a table of generated files, private audio
// behind capabilities, ffmpeg for real on espeak-ng speech and as fake scripts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/storage/process_trace.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/transcribe/decode.hpp"
#include "orvane/test_support/env.hpp"
#include "support_audio.hpp"

namespace orvane::transcribe {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;

struct WavSpec {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
};

void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string wav_bytes(const WavSpec& spec, const std::string& data) {
  std::string out = "RIFF";
  put(out, 36 + data.size(), 4);
  out += "WAVEfmt ";
  put(out, 16, 4);
  put(out, spec.tag, 2);
  put(out, spec.channels, 2);
  put(out, spec.rate, 4);
  put(out, static_cast<std::uint64_t>(spec.rate) * spec.channels * spec.bits / 8, 4);
  put(out, spec.channels * spec.bits / 8, 2);
  put(out, spec.bits, 2);
  out += "data";
  put(out, data.size(), 4);
  return out + data;
}

std::string floats(const std::vector<float>& v) {
  std::string out(v.size() * 4, '\0');
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

std::string int16s(const std::vector<std::int16_t>& v) {
  std::string out;
  for (auto s : v) put(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

class Decode : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string error_of(const fs::path& p, std::optional<std::string> hint = std::nullopt) {
    auto r = decode_audio_16k_mono(p, hint, false);
    return r ? "ok" : r.error().text();
  }
  TempDir dir_;
  ScopedEnv trace_{"ORVANE_TRACE", "0"};
};

TEST_F(Decode, FormatKeys) {
  EXPECT_EQ(format_key("/a/Meeting.WAV", std::nullopt), "wav");
  EXPECT_EQ(format_key("/a/x.mp3", std::string("WAV")), "wav");
  EXPECT_EQ(format_key("/a/.wav", std::nullopt), "");
  EXPECT_EQ(format_key("/a/..", std::nullopt), "");
  EXPECT_EQ(format_key("/a/noext", std::nullopt), "");
  EXPECT_EQ(format_key("/a/b.tar.M4A", std::nullopt), "m4a");
}

TEST_F(Decode, WavErrorsTable) {
  const std::vector<float> tone(1600, 0.25f);
  const auto at = [&](const char* name) { return (dir_ / name).string(); };
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"hidden", "", "unsupported audio format: "},
      {"notriff.wav", "RIFX....WAVEfmt ", "unsupported audio format: corrupt or invalid WAV file"},
      {"short.wav", "RIFF", "unsupported audio format: corrupt or invalid WAV file"},
      {"odd.wav", wav_bytes({.channels = 2}, int16s({100, 100, 100})),
       "unsupported audio format: WAV ended inside an interleaved frame"},
      {"nan.wav", wav_bytes({.tag = 3, .bits = 32}, floats({0.1f, nan})),
       "unsupported audio format: WAV contains a non-finite floating-point sample"},
      {"deep.wav", wav_bytes({.bits = 40}, std::string(10, '\0')),
       "unsupported audio format: WAV bit depth exceeds the resource budget"},
      {"norate.wav", wav_bytes({.rate = 0}, int16s({1, 2})), "I/O error: " + at("norate.wav") + ": the WAV file's sample rate is 0"},
      {"mute.wav", wav_bytes({.channels = 0}, int16s({1, 2})), "I/O error: " + at("mute.wav") + ": the WAV file has no channels"},
      {"wide.wav", wav_bytes({.channels = 33}, int16s({1})), "I/O error: audio stream dimensions exceed the resource budget"},
      {"empty.wav", wav_bytes({}, ""), "audio file is empty or has zero duration"},
      {"cut.wav", wav_bytes({}, int16s({1, 2, 3, 4})).substr(0, 44 + 5),
       "I/O error: authenticated WAV sample read failed: WAV data ended before its declared size"},
      {"alaw.wav", wav_bytes({.tag = 6, .bits = 8}, "ab"), "I/O error: " + at("alaw.wav") + ": unsupported WAV sample format"},
  };
  for (const Case& c : cases) {
    const fs::path p = c.name == "hidden" ? file(".wav", "x") : file(c.name, c.bytes);
    EXPECT_EQ(error_of(p), c.error) << c.name;
  }
  // Not a regular file: named as such, and a FIFO is never opened to wait for a writer.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.wav").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.wav");
  for (const fs::path& odd : {dir_ / "fifo.wav", dir_ / "folder.wav"})
    EXPECT_EQ(error_of(odd), "I/O error: " + odd.string() + " is not a regular file");
  EXPECT_EQ(error_of(dir_ / "missing.wav"), "I/O error: No such file or directory (os error 2)");
}

TEST_F(Decode, StereoFortyEightKiloHertzTwentyFourBit) {
  std::string data;
  const int frames = 48000;  // one second
  for (int i = 0; i < frames; ++i) {
    put(data, static_cast<std::uint32_t>(0.5 * (1 << 23)) & 0xFFFFFF, 3);
    put(data, static_cast<std::uint32_t>(0.1 * (1 << 23)) & 0xFFFFFF, 3);
  }
  auto r = decode_audio_16k_mono(file("Meeting.WAV", wav_bytes({.channels = 2, .rate = 48000, .bits = 24}, data)),
                                 std::nullopt, false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NEAR(static_cast<double>(r->size()), 16000.0, 2.0);
  EXPECT_NEAR((*r)[8000], 0.3f, 0.01f);
}

TEST_F(Decode, QuietAudioIsRaisedWithinLimits) {
  struct Case {
    float peak, expected;
  };
  for (const Case c : {Case{0.05f, 0.5f}, Case{0.0005f, 0.05f}, Case{0.00005f, 0.00005f}, Case{0.2f, 0.2f}}) {
    std::vector<float> v(3200, 0.0f);
    v[1600] = c.peak;
    auto r = decode_audio_16k_mono(file("q.wav", wav_bytes({.tag = 3, .bits = 32}, floats(v))), std::nullopt, false);
    ASSERT_TRUE(r);
    float peak = 0;
    for (float s : *r) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, c.expected, c.expected * 0.05f) << c.peak;
  }
}

TEST_F(Decode, CapabilitiesDecodeWavOnly) {
  auto audio = storage::register_private_audio("t", ".wav");
  ASSERT_TRUE(audio);
  {
    auto writer = audio->writer_lease();
    ASSERT_TRUE(writer);
    const std::string bytes = wav_bytes({}, int16s(std::vector<std::int16_t>(1600, 8000)));
    ASSERT_TRUE(writer->write(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  }
  ASSERT_TRUE(audio->seal());
  auto r = decode_audio_16k_mono(audio->path(), std::nullopt, false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->size(), 1600u);
  EXPECT_EQ(error_of(audio->path(), std::string("m4a")),
            "unsupported audio format: authorized private processing currently supports bounded WAV input only");
  EXPECT_EQ(error_of("/orvane-private-audio/00.wav"), "I/O error: private audio capability is stale or forged");
}

TEST_F(Decode, PrivatePcmReaderRules) {
  auto read_back = [](const std::string& bytes) {
    auto audio = storage::register_private_audio("t", ".s16le");
    {
      auto writer = audio->writer_lease();
      (void)writer->write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    }
    (void)audio->seal();
    return reopen_decoded_private_audio(audio->path());
  };
  auto ok = read_back(int16s({16384, -32768}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<float>{0.5f, -1.0f}));
  EXPECT_EQ(read_back(std::string(3, '\1')).error().text(),
            "decoded audio could not be read: unsupported audio format: ffmpeg returned a truncated s16le PCM sample");
  EXPECT_EQ(read_back("").error().text(), "decoded audio could not be read: audio file is empty or has zero duration");
  EXPECT_EQ(read_private_pcm("/tmp/plain.s16le").error().text(),
            "decoded audio could not be reopened: private audio capability is not registered");
}

// ---- ffmpeg ---------------------------------------------------------------------------

// A fake ffmpeg: answers -version with a banner, records its argv, then runs `body`.
fs::path fake_ffmpeg(const TempDir& dir, const std::string& body) {
  return orvane::test_support::write_script(dir / "ffmpeg",
                                       "if [ \"$1\" = -version ]; then echo 'ffmpeg version 5.1'; exit 0; fi\n"
                                       "printf '%s\\n' \"$@\" > \"" +
                                           (dir / "argv").string() + "\"\n" + body);
}

TEST_F(Decode, FfmpegIsGivenOnlyTheFileNamed) {
  ScopedEnv ffmpeg("ORVANE_FFMPEG", fake_ffmpeg(dir_, "printf 'ab'").string());
  const fs::path input = file("concat:evil.mp3", "x");
  orvane::test_support::ScopedCwd cwd(dir_.path());
  auto r = decode_audio_16k_mono("concat:evil.mp3", std::nullopt, false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(orvane::test_support::read_text(dir_ / "argv"),
            "-hide_banner\n-loglevel\nerror\n-nostdin\n-protocol_whitelist\nfile,pipe\n-i\nfile:" + input.string() +
                "\n-ar\n16000\n-ac\n1\n-c:a\npcm_s16le\n-f\ns16le\npipe:1\n");
}

TEST_F(Decode, FfmpegFailuresTable) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"echo first >&2; echo 'second line' >&2; exit 1",
       "unsupported audio format: ffmpeg rejected or could not decode the input audio: second line"},
      {"exit 1", "unsupported audio format: ffmpeg rejected or could not decode the input audio: unknown error"},
      {"printf abc", "unsupported audio format: ffmpeg returned a truncated s16le PCM sample"},
      {"true", "audio file is empty or has zero duration"},
  };
  const fs::path input = file("in.mp3", "x");
  for (const Case& c : cases) {
    ScopedEnv ffmpeg("ORVANE_FFMPEG", fake_ffmpeg(dir_, c.body).string());
    EXPECT_EQ(error_of(input), c.error) << c.body;
  }
  ScopedEnv none("ORVANE_FFMPEG", (dir_ / "absent").string());
  EXPECT_TRUE(error_of(input).starts_with(
      "compressed audio decoder unavailable: ffmpeg is required for compressed audio but is not available: "));
}

TEST_F(Decode, RealFfmpegOnEspeakSpeech) {
  orvane::test_support::speech_wav(dir_ / "speech.wav", "The quarterly numbers look better than expected.");
  const auto reference = decode_audio_16k_mono(dir_ / "speech.wav", std::nullopt, false);
  ASSERT_TRUE(reference);
  for (const char* ext : {"mp3", "m4a"}) {
    const fs::path out = dir_ / (std::string("speech.") + ext);
    ASSERT_EQ(orvane::test_support::run_tool({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                         (dir_ / "speech.wav").string(), out.string()}),
              "");
    ScopedEnv ffmpeg("ORVANE_FFMPEG", "/usr/bin/ffmpeg");
    auto r = decode_audio_16k_mono(out, std::nullopt, false);
    ASSERT_TRUE(r) << ext << ": " << r.error().text();
    // Encoder padding adds at most a few frames.
    EXPECT_NEAR(static_cast<double>(r->size()), static_cast<double>(reference->size()), 16000 * 0.2) << ext;
  }
}

TEST_F(Decode, TraceStagesNameTheDecoder) {
  TempDir home;
  ScopedEnv on("ORVANE_TRACE", "1");
  ScopedEnv state("ORVANE_HOME", home.path().string());
  config::Config config;
  const fs::path wav = file("t.wav", wav_bytes({}, int16s(std::vector<std::int16_t>(1600, 1000))));
  {
    auto guard = storage::process_trace::start_process_trace(wav.string(), "memo", config);
    ASSERT_TRUE(decode_audio_16k_mono(wav, std::nullopt, false));
    ScopedEnv ffmpeg("ORVANE_FFMPEG", fake_ffmpeg(dir_, "exit 1").string());
    ASSERT_FALSE(decode_audio_16k_mono(file("x.mp3", "x"), std::nullopt, false));
  }
  const std::string trace = orvane::test_support::read_text(*storage::process_trace::trace_path());
  const auto at = [&](const std::string& s) { return trace.find(s); };
  EXPECT_NE(at("\"decode.start\""), std::string::npos);
  EXPECT_LT(at("\"decoder\":\"wav\""), at("\"decoder\":\"ffmpeg\""));
  EXPECT_NE(at("\"decode.done\""), std::string::npos);
  // The failed ffmpeg decode wrote a start and no done.
  EXPECT_EQ(trace.find("decode.done", at("\"decoder\":\"ffmpeg\"")), std::string::npos);
}

}  // namespace
}  // namespace orvane::transcribe
