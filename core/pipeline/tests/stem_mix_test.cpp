// The stem mix against fake ffmpeg scripts (exact arguments, failures) and once against
// the real ffmpeg on sox-made stems.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "stem_mix.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

std::string mix_detail(const std::expected<storage::AuthorizedAudio, OrvaneError>& mixed) {
  if (mixed) return "mixed";
  const auto* transcribe_error = std::get_if<TranscribeError>(&mixed.error().value);
  if (!transcribe_error) return "not a transcription error: " + mixed.error().text();
  const auto* native = std::get_if<TranscribeError::NativeCaptureStemMixUnavailable>(&transcribe_error->value);
  return native ? native->reason : "other transcription error: " + transcribe_error->text();
}

TEST(StemMix, ArgumentsReadEachStemAsAPlainFileSystemFirst) {
  const std::vector<std::string> expected = {
      "-nostdin", "-protocol_whitelist", "file,pipe", "-i", "file:/calls/a.system.wav",
      "-protocol_whitelist", "file,pipe", "-i", "file:/calls/a.voice.wav",
      "-filter_complex", "[0:a][1:a]amix=inputs=2", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le",
      "-f", "s16le", "pipe:1"};
  EXPECT_EQ(stem_mix_arguments("/calls/a.voice.wav", "/calls/a.system.wav"), expected);
}

TEST(StemMix, LastStderrLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "(no stderr)"},
      {"first\nlast\n", "last"},
      {"warning\r\nInvalid data found\r\n", "Invalid data found"},
      {"no newline", "no newline"},
      {"bad \xff byte\n", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& [stderr_bytes, line] : cases) EXPECT_EQ(last_stderr_line(stderr_bytes), line) << stderr_bytes;
}

class FakeFfmpeg : public ::testing::Test {
 protected:
  // A fake ffmpeg that records its arguments and then runs `body`.
  void use(const std::string& body) {
    test_support::write_script(dir / "ffmpeg", "printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\n" + body);
    env.emplace("ORVANE_FFMPEG", (dir / "ffmpeg").string());
  }
  std::expected<storage::AuthorizedAudio, OrvaneError> mix() {
    return mix_stems_with_ffmpeg(dir / "c.voice.wav", dir / "c.system.wav", dir / "c.mov");
  }

  TempDir dir;
  std::optional<ScopedEnv> env;
};

TEST_F(FakeFfmpeg, SuccessIsAnAuthorizedWavCapability) {
  use("printf 'abcd'");
  std::string path;
  {
    auto mixed = mix();
    ASSERT_TRUE(mixed) << mixed.error().text();
    path = mixed->path;
    EXPECT_TRUE(storage::is_capability_path(path));
    EXPECT_TRUE(path.ends_with(".wav"));
    EXPECT_EQ(mixed->length, 48u);
    EXPECT_EQ(storage::resolve_private_audio(path), 48u);
  }
  EXPECT_FALSE(storage::resolve_private_audio(path));  // released with its owner
  std::string expected_args;
  for (const auto& arg : stem_mix_arguments(dir / "c.voice.wav", dir / "c.system.wav")) expected_args += arg + "\n";
  EXPECT_EQ(test_support::read_text(dir / "args"), expected_args);
}

TEST_F(FakeFfmpeg, FailuresNameTheirStep) {
  const std::string capture = (dir / "c.mov").string();
  const std::string voice = (dir / "c.voice.wav").string();
  const std::string system = (dir / "c.system.wav").string();
  struct Case {
    std::string body;
    std::string detail;
  };
  const Case cases[] = {
      {"exit 1", "ffmpeg amix failed for " + capture + " (voice=" + voice + ", system=" + system + "): (no stderr)"},
      {"printf 'frame\\r\\nboom\\r\\n' >&2; exit 1",
       "ffmpeg amix failed for " + capture + " (voice=" + voice + ", system=" + system + "): boom"},
      {"exit 0", "mixed PCM could not be wrapped as a bounded WAV for " + capture + ": mixed PCM output is empty"},
      {"printf abc", "mixed PCM could not be wrapped as a bounded WAV for " + capture +
                         ": mixed PCM length is not aligned to a complete sample"},
  };
  for (const Case& c : cases) {
    use(c.body);
    EXPECT_EQ(mix_detail(mix()), c.detail) << c.body;
  }
}

TEST_F(FakeFfmpeg, UserFacingTextNamesTheForum) {
  use("exit 1");
  const auto mixed = mix();
  ASSERT_FALSE(mixed);
  EXPECT_TRUE(mixed.error().text().starts_with("native call capture cannot be transcribed: ffmpeg amix failed"));
  EXPECT_TRUE(mixed.error().text().ends_with("share this error at https://github.com/pellum/pellum/discussions."));
}

TEST_F(FakeFfmpeg, StemPathsThatAreNotUtf8) {
  use("printf abcd");
  const fs::path bad_voice = dir / "c\xff.voice.wav";
  const fs::path bad_system = dir / "c\xfe.system.wav";
  EXPECT_TRUE(mix_detail(mix_stems_with_ffmpeg(bad_voice, dir / "c.system.wav", dir / "c.mov"))
                  .starts_with("voice stem path is not valid UTF-8: "));
  EXPECT_TRUE(mix_detail(mix_stems_with_ffmpeg(bad_voice, bad_system, dir / "c.mov"))
                  .starts_with("system stem path is not valid UTF-8: "));
}

TEST_F(FakeFfmpeg, UnresolvableFfmpeg) {
  env.emplace("ORVANE_FFMPEG", (dir / "missing-ffmpeg").string());
  EXPECT_TRUE(mix_detail(mix()).starts_with("ffmpeg could not be resolved for stem mix of " + (dir / "c.mov").string()));
}

TEST(StemMixRealFfmpeg, MixesTwoSoxStemsIntoMono16k) {
  TempDir dir;
  const std::string voice = (dir / "c.voice.wav").string();
  const std::string system = (dir / "c.system.wav").string();
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 '" + voice + "' synth 1 sine 440 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 -b 16 '" + system + "' synth 1 sine 880 2>/dev/null").c_str()), 0);
  ScopedEnv no_override("ORVANE_FFMPEG", std::nullopt);
  auto mixed = mix_stems_with_ffmpeg(voice, system, dir / "c.mov");
  ASSERT_TRUE(mixed) << mixed.error().text();
  // One second of 16 kHz mono 16-bit audio behind the 44-byte header.
  EXPECT_NEAR(static_cast<double>(mixed->length), 44 + 32'000, 400);
  EXPECT_TRUE(test_support::read_text(dir / "c.voice.wav").size() > 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // nothing written beside
}

}  // namespace
}  // namespace orvane::pipeline
