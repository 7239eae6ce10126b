// The unpinned Whisper download of `setup` against a loopback hub, the choice of the
// model to install, and what the real program says when no hub can be reached.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "loopback_hub.hpp"
#include "program.hpp"
#include "commands/setup.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using test_support::LoopbackHub;

constexpr std::uint64_t mib = 1 << 20;

std::string sha1_hex(const fs::path& path) { return *file_sha1(path); }

struct WhisperInstall : ::testing::Test {
  orvane::test_support::TempDir dir;
  std::string body = std::string(12 * mib, 'w');
  std::string body_sha1;
  std::string served = body;
  std::unique_ptr<LoopbackHub> hub;

  void SetUp() override {
    std::ofstream(dir / "body") << body;
    body_sha1 = sha1_hex(dir / "body");
    hub = std::make_unique<LoopbackHub>([this](int fd, const std::string&) {
      test_support::send_all(fd, testing::response("200 OK", "Content-Length: " + std::to_string(served.size()) + "\r\n",
                                              served));
    });
  }
  WhisperModelFile model(std::uint64_t min_bytes) const { return {"small", min_bytes, body_sha1}; }
};

TEST_F(WhisperInstall, ALeftoverShorterThanTheModelIsRefetched) {
  const fs::path dest = dir / "ggml-small.bin";
  std::ofstream(dest) << std::string(10 * mib, 'x');
  ::testing::internal::CaptureStderr();
  auto installed = install_whisper_file(model(11 * mib), dir.path(), hub->base());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(installed) << installed.error().report();
  EXPECT_NE(err.find("Model file at " + dest.string() + " is 10 MB but the small model should be at least 11 MB.\n"
                     "Looks truncated, probably an interrupted download. Removing and refetching.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(fs::file_size(dest), body.size());
  EXPECT_EQ(hub->requests(), 1);
}

TEST_F(WhisperInstall, ACompleteFileIsKept) {
  std::ofstream(dir / "ggml-small.bin") << std::string(11 * mib, 'x');
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(install_whisper_file(model(11 * mib), dir.path(), hub->base()));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Model already downloaded: "), std::string::npos);
  EXPECT_EQ(hub->requests(), 0);
}

TEST_F(WhisperInstall, AShortDownloadIsRemovedAndFails) {
  served = body.substr(0, 5 * mib);
  std::ofstream(dir / "short") << served;
  WhisperModelFile short_model{"small", 11 * mib, ""};
  const std::string digest = sha1_hex(dir / "short");
  short_model.sha1 = digest;
  ::testing::internal::CaptureStderr();
  auto installed = install_whisper_file(short_model, dir.path(), hub->base());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(),
            "downloaded model is 5 MB but expected at least 11 MB for small; the file was truncated and has been "
            "removed. Try running `pellum setup --model small` again on a stable connection.");
  EXPECT_FALSE(fs::exists(dir / "ggml-small.bin"));
}

TEST_F(WhisperInstall, AWrongDigestNeverTakesTheFinalName) {
  served = std::string(12 * mib, 'z');
  ::testing::internal::CaptureStderr();
  auto installed = install_whisper_file(model(11 * mib), dir.path(), hub->base());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(installed);
  EXPECT_FALSE(fs::exists(dir / "ggml-small.bin"));
  EXPECT_FALSE(fs::exists(dir / "ggml-small.partial"));
}

TEST(SetupSelection, ModelOrSmall) {
  const auto chosen = resolve_setup_selection(std::string("medium"));
  EXPECT_EQ(chosen.model, "medium");
  EXPECT_EQ(chosen.reason, "--model selected Whisper medium.");
  const auto automatic = resolve_setup_selection(std::nullopt);
  EXPECT_EQ(automatic.model, "small");
  EXPECT_EQ(automatic.reason,
            "sherpa auto-selection is unavailable on this build or platform, so setup will install Whisper small.");
  EXPECT_FALSE(automatic.install_sherpa);
}

// Offline, the error names the file to copy and the folder the transcriber looks in, for
// a standard model and for the pinned one alike, and no model file is left there.
TEST(SetupOffline, NamesTheFileToCopyAndTheModelsFolder) {
  struct Case {
    std::string model;
    std::string file;
  } cases[] = {{"base", "ggml-base.bin"}, {"large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin"}};
  for (const Case& c : cases) {
    cli_app::testing::Home home;
    const fs::path models = home.root() / "my models";
    home.write_config("[transcription]\nmodel_path = \"" + models.string() + "\"\n");
    // Nothing listens on port 1: the connection is refused at once, as with no network.
    const auto r = home.run({"setup", "--model", c.model}, {{"ORVANE_MODEL_HUB_URL", "http://127.0.0.1:1/"}});
    EXPECT_EQ(r.code(), 1) << r.err;
    EXPECT_NE(r.err.find(fmt::format("\nWithout a network, copy {} (whisper.cpp's model file) from another machine "
                                     "into {}, then run `pellum setup --model {}` again: it keeps the file.\n",
                                     c.file, models.string(), c.model)),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(models / c.file)) << c.model;
  }
}

}  // namespace
}  // namespace orvane::cli_app
