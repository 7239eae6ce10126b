// The decode worker as it runs: the real `pellum` program started with the marker,
// on files the ffmpeg program made from espeak-ng speech.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "decode_worker_ceiling.hpp"
#include "orvane/test_support/env.hpp"
#include "support_audio.hpp"

extern char** environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::TempDir;

struct WorkerRun {
  int status = -1;
  std::uintmax_t stdout_bytes = 0;
  std::string stderr_text;
};

// `stdout_to`: where the worker's PCM goes (a file of the test, or /dev/full).
WorkerRun run_worker(std::vector<std::string> args, std::optional<std::string> marker, const fs::path& stdout_to,
               const fs::path& stderr_to) {
  std::vector<std::string> env;
  if (marker) env.push_back("ORVANE_AUDIO_DECODE_WORKER_V1=" + *marker);
  env.emplace_back("LANG=C");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), PELLUM_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  WorkerRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::error_code ec;
  run.stdout_bytes = fs::file_size(stdout_to, ec);
  run.stderr_text = orvane::test_support::read_text(stderr_to);
  return run;
}

class DecodeWorkerProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    orvane::test_support::speech_wav(*dir_ / "speech.wav", "The decode worker turns compressed audio into samples.");
    for (const char* ext : {"m4a", "mp3"})
      ASSERT_EQ(ffmpeg({"-i", (*dir_ / "speech.wav").string(), (*dir_ / (std::string("speech.") + ext)).string()}), "");
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y"});
    return orvane::test_support::run_tool(args);
  }
  WorkerRun decode(const fs::path& input, std::optional<std::string> marker = "1") {
    return run_worker({"--", input.string()}, marker, *dir_ / "out.pcm", *dir_ / "err.txt");
  }
  static TempDir* dir_;
};
TempDir* DecodeWorkerProcess::dir_ = nullptr;

TEST_F(DecodeWorkerProcess, DecodesToTheLengthFfmpegGives) {
  const auto reference = std::filesystem::file_size(*dir_ / "speech.wav") - 44;
  for (const char* ext : {"m4a", "mp3"}) {
    const WorkerRun run = decode(*dir_ / (std::string("speech.") + ext));
    EXPECT_EQ(run.status, 0) << ext << ": " << run.stderr_text;
    // Within one compressed frame of the original.
    EXPECT_NEAR(static_cast<double>(run.stdout_bytes), static_cast<double>(reference), 2.0 * 1152) << ext;
  }
}

// Exit 71: the worker runs only under a ceiling it could compute.
TEST(DecodeWorkerCeiling, SizePlusHeadroomOrTheFailureText) {
  using transcribe::audio_decode_worker::address_space_ceiling;
  using transcribe::audio_decode_worker::ceiling_headroom;
  EXPECT_EQ(address_space_ceiling(std::nullopt).error(), "decode worker could not measure its address space");
  EXPECT_EQ(address_space_ceiling(UINT64_MAX - ceiling_headroom + 1).error(),
            "decode worker address-space ceiling overflowed");
  EXPECT_EQ(address_space_ceiling(UINT64_MAX - ceiling_headroom).value(), UINT64_MAX);
  EXPECT_EQ(address_space_ceiling(4096).value(), 4096 + 3'221'225'472ull);
}

TEST_F(DecodeWorkerProcess, AnM4aIndexedAtItsEndDecodesWhole) {
  // Past the 64 KiB read-ahead, the demuxer must seek to the index at the end and back.
  ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=40:sample_rate=44100", "-c:a", "aac",
                    (*dir_ / "long.m4a").string()}),
            "");
  ASSERT_GT(std::filesystem::file_size(*dir_ / "long.m4a"), 4u * 65536);
  const WorkerRun run = decode(*dir_ / "long.m4a");
  EXPECT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_NEAR(static_cast<double>(run.stdout_bytes), 40.0 * 32000, 2.0 * 1024 * 2);
}

TEST_F(DecodeWorkerProcess, MarkerAndArguments) {
  EXPECT_EQ(decode(*dir_ / "speech.m4a", "1 ").status, 65);
  EXPECT_NE(orvane::test_support::read_text(*dir_ / "err.txt").find("unrecognized value"), std::string::npos);
  const WorkerRun no_path = run_worker({"--"}, "1", *dir_ / "out.pcm", *dir_ / "err.txt");
  EXPECT_EQ(no_path.status, 65);
  EXPECT_EQ(no_path.stderr_text, "compressed audio decode worker requires exactly one input path\n");
  // An input named like the option is decoded, not probed.
  fs::copy_file(*dir_ / "speech.m4a", *dir_ / "--probe-duration", fs::copy_options::overwrite_existing);
  orvane::test_support::ScopedCwd cwd(dir_->path());
  const WorkerRun named = run_worker({"--", "--probe-duration"}, "1", *dir_ / "out.pcm", *dir_ / "err.txt");
  EXPECT_EQ(named.status, 0) << named.stderr_text;
  EXPECT_GT(named.stdout_bytes, 1000u);
}

TEST_F(DecodeWorkerProcess, ProbeAndFailures) {
  const WorkerRun probe = run_worker({"--probe-duration", "--", (*dir_ / "speech.m4a").string()}, "1", *dir_ / "out.txt",
                               *dir_ / "err.txt");
  EXPECT_EQ(probe.status, 0);
  const double secs = std::stod(orvane::test_support::read_text(*dir_ / "out.txt"));
  EXPECT_NEAR(secs, (std::filesystem::file_size(*dir_ / "speech.wav") - 44) / 32000.0, 0.1);

  EXPECT_EQ(run_worker({"--", (*dir_ / "speech.m4a").string()}, "1", "/dev/full", *dir_ / "err.txt").status, 74);
  orvane::test_support::write_text(*dir_ / "noise.mp3", std::string(4000, '\x5a'));
  EXPECT_EQ(decode(*dir_ / "noise.mp3").status, 65);
  EXPECT_EQ(decode(*dir_ / "absent.m4a").status, 65);

  // A playlist naming a local file must not make the worker read that file.
  orvane::test_support::write_text(*dir_ / "list.m3u8", "#EXTM3U\n#EXTINF:2,\n" + (*dir_ / "speech.mp3").string() + "\n");
  EXPECT_EQ(decode(*dir_ / "list.m3u8").status, 65);

  const auto size = std::filesystem::file_size(*dir_ / "speech.m4a");
  fs::copy_file(*dir_ / "speech.m4a", *dir_ / "cut.m4a", fs::copy_options::overwrite_existing);
  fs::resize_file(*dir_ / "cut.m4a", size / 2);
  EXPECT_NE(decode(*dir_ / "cut.m4a").status, 0);
}

TEST_F(DecodeWorkerProcess, ARateChangeMidStreamKeepsTheSpeed) {
  ASSERT_EQ(ffmpeg({"-i", (*dir_ / "speech.wav").string(), "-ar", "44100", (*dir_ / "a.mp3").string()}), "");
  ASSERT_EQ(ffmpeg({"-i", (*dir_ / "speech.wav").string(), "-ar", "22050", (*dir_ / "b.mp3").string()}), "");
  std::ofstream joined(*dir_ / "joined.mp3", std::ios::binary);
  for (const char* part : {"a.mp3", "b.mp3"}) {
    std::ifstream in(*dir_ / part, std::ios::binary);
    joined << in.rdbuf();
  }
  joined.close();
  const WorkerRun run = decode(*dir_ / "joined.mp3");
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  const double expected = 2.0 * static_cast<double>(std::filesystem::file_size(*dir_ / "speech.wav") - 44);
  EXPECT_NEAR(static_cast<double>(run.stdout_bytes), expected, expected * 0.05);
}

}  // namespace
}  // namespace orvane
