// The compressed-audio decode worker where a user has the program. With no usable
// ffmpeg, a compressed file is decoded by the worker, a sealed copy of the program
// started from /proc/self/fd: from the build tree and from the tree `make install` lays
// out, whose run path is relative to the program ($ORIGIN/../lib/pellum). `health`
// names the worker as the decoder where it decodes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine_home.hpp"
#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "support_audio.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

struct Tree {
  std::string name;
  fs::path pellum;
};

// The health row for compressed imports, or null.
nlohmann::json compressed_imports(const Outcome& health) {
  const auto document = nlohmann::json::parse(health.out, nullptr, false);
  if (document.is_discarded()) return nullptr;
  for (const auto& row : document["data"]["items"])
    if (row.value("label", "") == "Compressed audio imports") return row;
  return nullptr;
}

TEST(DecodeWorkerProgram, DecodesACompressedFileWithoutFfmpegInEveryTree) {
  Home home;
  ASSERT_EQ(testing::set_up_engine_home(home, "", {.text_ctx = 64}), "");
  const fs::path speech = home.root() / "speech.wav";
  const fs::path clip = home.root() / "clip.ogg";
  orvane::test_support::speech_wav(speech, "The worker decodes what it is given.");
  ASSERT_EQ(orvane::test_support::run_tool({"/usr/bin/sox", speech.string(), "-r", "16000", clip.string()}), "");

  const fs::path prefix = home.root() / "prefix";
  ASSERT_EQ(orvane::test_support::run_tool({"/usr/bin/cmake", "--install", PELLUM_BUILD_DIR, "--prefix", prefix.string()}),
            "");
  const std::map<std::string, std::string> no_ffmpeg = {{"ORVANE_FFMPEG", (home.root() / "no-ffmpeg").string()}};

  for (const Tree& tree : {Tree{"build tree", PELLUM_BINARY}, Tree{"installed tree", prefix / "bin" / "pellum"}}) {
    SCOPED_TRACE(tree.name);
    home.use_program(tree.pellum);
    const Outcome r = home.run({"transcribe", clip.string(), "--json"}, no_ffmpeg);
    EXPECT_EQ(r.code(), 0) << r.err;
    const auto envelope = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(envelope.is_discarded()) << r.out << r.err;
    EXPECT_GT(envelope["data"].value("duration_ms", 0), 1'000) << r.out;
    EXPECT_EQ(r.err.find("decode worker failed"), std::string::npos) << r.err;

    const auto row = compressed_imports(home.run({"health", "--json"}, no_ffmpeg));
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(row.value("state", ""), "ready") << row.dump();
    EXPECT_TRUE(row.value("detail", "").starts_with("ffmpeg is not installed, so compressed imports are decoded by "
                                                    "the bundled bounded decode worker instead"))
        << row.dump();
  }
}

}  // namespace
}  // namespace orvane::cli_app
