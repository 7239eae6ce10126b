#include "python_engine.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "orvane/base/util/files.hpp"
#include "diarize_engine.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::speakers::diarize {
namespace {

namespace fs = std::filesystem;

class PythonEngine : public ::testing::Test {
 protected:
  ~PythonEngine() override { testing::python_candidates() = {"python3", "python"}; }
  // A stand-in interpreter: answers --version with `version_status`, then runs `body`.
  fs::path fake(const std::string& name, int version_status, const std::string& body) {
    const fs::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\nif [ \"$1\" = --version ]; then exit " << version_status << "; fi\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  orvane::test_support::TempDir dir;
};

TEST_F(PythonEngine, FirstWorkingInterpreterAndItsTurns) {
  const fs::path env_file = dir / "env";
  testing::python_candidates() = {
      fake("broken", 1, "exit 9\n").string(),
      fake("working", 0, "env > '" + env_file.string() +
                             "'\necho '[{\"speaker\":\"SPEAKER_00\",\"start\":0,\"end\":1},"
                             "[\"SPEAKER_01\",1,2],{\"speaker\":\"SPEAKER_00\",\"start\":2,\"end\":3}]'\n"
                             "echo 'a log line' >&2\n")
          .string()};
  orvane::test_support::ScopedEnv key("OPENAI_API_KEY", "sk-secret");
  orvane::test_support::ScopedEnv hf("HF_HOME", "/tmp/hf");
  auto r = run_python_engine(dir / "a.wav", DiarizationDeadline{});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->segments.size(), 3u);
  EXPECT_EQ(r->num_speakers, 2u);
  // Third-party code sees only the allowed variables, never our keys.
  const std::string env = base::util::read_file(env_file).value();
  EXPECT_EQ(env.find("OPENAI_API_KEY"), std::string::npos);
  EXPECT_NE(env.find("HF_HOME=/tmp/hf"), std::string::npos);
  EXPECT_NE(env.find("PATH=/usr/bin:/bin"), std::string::npos);
}

TEST_F(PythonEngine, Failures) {
  testing::python_candidates() = {fake("none", 1, "").string()};
  EXPECT_EQ(run_python_engine(dir / "a.wav", DiarizationDeadline{}).error(),
            "Python not found. Install Python 3 for speaker diarization.");
  testing::python_candidates() = {fake("noisy", 0, "echo '[]'; echo 'log line'\n").string()};
  EXPECT_FALSE(run_python_engine(dir / "a.wav", DiarizationDeadline{}).has_value());
  testing::python_candidates() = {fake("empty", 0, "echo '[]'\n").string()};
  auto empty = run_python_engine(dir / "a.wav", DiarizationDeadline{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->num_speakers, 0u);
  EXPECT_EQ(run_python_engine("/orvane-private-audio/x.wav", DiarizationDeadline{}).error(),
            "legacy Python diarization is unavailable for authorized anonymous audio");
  testing::python_candidates() = {fake("slow", 0, "sleep 10\n").string()};
  EXPECT_EQ(run_python_engine(dir / "a.wav", DiarizationDeadline::after(std::chrono::milliseconds(1500))).error(),
            "diarization deadline exceeded during Python inference");
}

// Debian's own interpreter, without pyannote.audio: the script's own message.
TEST_F(PythonEngine, RealPythonWithoutPyannote) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  testing::python_candidates() = {"/usr/bin/python3"};
  // The recording is not even read: the import fails first. Compressed input reaches
  // the engine unprepared.
  EXPECT_EQ(run_diarization_engine(dir / "a.m4a", {}, "pyannote", DiarizationDeadline{}).error().text(),
            "pyannote failed: ERROR: pyannote.audio not installed. Run: pip install pyannote.audio");
}

}  // namespace
}  // namespace orvane::speakers::diarize
