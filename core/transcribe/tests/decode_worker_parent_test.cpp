// The parent side of the decode worker as an installed program sees it: a copy of this
// test program placed beside a copy of `pellum` resolves that sibling as its worker,
// probes durations and decodes into private audio through it.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"
#include "orvane/test_support/env.hpp"
#include "support_audio.hpp"

namespace orvane {

// Set when this program runs as an installed copy: the input to probe and decode.
constexpr const char* worker_parent_variable = "PELLUM_WORKER_PARENT_INPUT";

// What the installed copy reports for the input: the probed seconds (null when
// unknown), the decode's outcome and the warnings logged meanwhile.
int report_worker_parent() {
  const std::filesystem::path input = std::getenv(worker_parent_variable);
  orvane::test_support::LogCapture log("orvane_core::audio_decode_worker");
  nlohmann::ordered_json report;
  const auto seconds = transcribe::audio_decode_worker::probe_compressed_duration(input, std::chrono::seconds(60));
  report["probe"] = seconds ? nlohmann::ordered_json(seconds->count()) : nlohmann::ordered_json(nullptr);
  auto output = storage::register_private_audio("worker-parent-test-", ".s16le");
  if (!output) return 2;
  auto done = transcribe::audio_decode_worker::decode_with_worker(input, *output, 64u << 20, std::chrono::seconds(120));
  if (!done) {
    report["decode"] = done.error().text();
  } else {
    auto bytes = storage::resolve_private_audio(output->path());
    report["decode"] = bytes ? fmt::format("{} bytes", *bytes) : "unreadable";
  }
  report["warnings"] = log.lines();
  fmt::print("{}", report.dump());
  return 0;
}

namespace {

namespace fs = std::filesystem;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;

class DecodeWorkerParent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    fs::copy_file(PELLUM_BIN, *dir_ / "pellum");
    fs::copy_file("/proc/self/exe", *dir_ / "host");
    fs::permissions(*dir_ / "pellum", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(*dir_ / "host", fs::perms::owner_all, fs::perm_options::replace);
    orvane::test_support::speech_wav(*dir_ / "speech.wav", "The worker decodes what it is given and nothing else.");
    ASSERT_EQ(orvane::test_support::run_tool({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                         (*dir_ / "speech.wav").string(), (*dir_ / "speech.m4a").string()}),
              "");
  }
  static void TearDownTestSuite() { delete dir_; }

  static nlohmann::json report_for(const fs::path& input) {
    ScopedEnv env(worker_parent_variable, input.string());
    auto run = storage::bounded_child::BoundedCommand((*dir_ / "host").native())
                   .run(nullptr, storage::bounded_child::StdoutPolicy::Capture{1 << 20},
                        {1 << 20, std::chrono::seconds(120)}, false);
    EXPECT_TRUE(run) << run.error().text();
    if (!run) return {};
    EXPECT_EQ(run->status, 0) << run->stderr_bytes;
    return nlohmann::json::parse(run->stdout_bytes);
  }
  static TempDir* dir_;
};
TempDir* DecodeWorkerParent::dir_ = nullptr;

TEST_F(DecodeWorkerParent, ProbesAndDecodesThroughTheSibling) {
  const auto pcm_bytes = fs::file_size(*dir_ / "speech.wav") - 44;
  const auto report = report_for(*dir_ / "speech.m4a");
  ASSERT_TRUE(report["probe"].is_number()) << report.dump();
  EXPECT_NEAR(report["probe"].get<double>(), static_cast<double>(pcm_bytes) / 32000.0, 0.1);
  const std::string decoded = report["decode"];
  ASSERT_TRUE(decoded.ends_with(" bytes")) << decoded;
  EXPECT_NEAR(std::stod(decoded), static_cast<double>(pcm_bytes), 2.0 * 1152);
  EXPECT_TRUE(report["warnings"].empty()) << report.dump();
}

TEST_F(DecodeWorkerParent, UndecodableInputGivesTheWorkersLastLine) {
  orvane::test_support::write_text(*dir_ / "noise.mp3", std::string(4000, '\x5a'));
  const auto report = report_for(*dir_ / "noise.mp3");
  EXPECT_TRUE(report["probe"].is_null());
  const std::string decoded = report["decode"];
  EXPECT_TRUE(decoded.starts_with("the audio could not be decoded: probe failed: ")) << decoded;
  ASSERT_EQ(report["warnings"].size(), 1u) << report.dump();
  const std::string warning = report["warnings"][0];
  EXPECT_TRUE(warning.starts_with("warning compressed duration probe failed; content-type routing falls back to "
                                  "config"))
      << warning;
  EXPECT_NE(warning.find("timed_out=false"), std::string::npos) << warning;
  EXPECT_NE(warning.find("exit=65"), std::string::npos) << warning;
  EXPECT_NE(warning.find("probe failed: "), std::string::npos) << warning;
}

TEST_F(DecodeWorkerParent, MissingInputIsNoDuration) {
  const auto report = report_for(*dir_ / "absent.m4a");
  EXPECT_TRUE(report["probe"].is_null());
  const std::string decoded = report["decode"];
  EXPECT_TRUE(decoded.starts_with("the audio could not be decoded: input unavailable: ")) << decoded;
}

}  // namespace
}  // namespace orvane
