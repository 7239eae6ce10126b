// `pellum recover-stem` through the real binary: the recovery report on standard output
// as pretty JSON, the same as the receipt it leaves, and the recovery's refusal as the
// command's error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "program.hpp"

namespace orvane::cli_app {
namespace recover_stem_cli_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::slurp;

void le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// An RF64 stem of 16-bit mono samples at 10 Hz: `frames` of them.
std::string rf64_stem(std::uint64_t frames) {
  const std::uint64_t data = frames * 2;
  const std::uint64_t total = 12 + 36 + 24 + 8 + data;
  std::string out = "RF64";
  le(out, 0xFFFFFFFFu, 4);
  out += "WAVEds64";
  le(out, 28, 4);
  le(out, total - 8, 8);
  le(out, data, 8);
  le(out, frames, 8);
  le(out, 0, 4);
  out += "fmt ";
  for (auto [v, n] : {std::pair<std::uint64_t, int>{16, 4}, {1, 2}, {1, 2}, {10, 4}, {20, 4}, {2, 2}, {16, 2}})
    le(out, v, n);
  out += "data";
  le(out, 0xFFFFFFFFu, 4);
  for (std::uint64_t i = 0; i < frames; ++i) le(out, i * 331, 2);
  return out;
}

TEST(RecoverStemCommand, PrintsTheReportItLeavesAsItsReceipt) {
  Home home;
  const fs::path stem = home.root() / "call.system.wav";
  orvane::test_support::write_text(stem, rf64_stem(25));
  const fs::path out = home.root() / "parts";
  const auto run = home.run({"recover-stem", stem.string(), "--output-dir", out.string(), "--chunk-secs", "1"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, slurp(out / "recovery.json"));
  const auto report = nlohmann::ordered_json::parse(run.out);
  EXPECT_EQ(report.begin().key(), "source");
  EXPECT_EQ(report["source"], stem.string());
  EXPECT_EQ(report["frames"], 25);
  ASSERT_EQ(report["parts"].size(), 3u);
  EXPECT_EQ(report["parts"][2]["path"], (out / "part-0003.wav").string());
  EXPECT_EQ(report["parts"][2]["start_frame"], 20);
  EXPECT_EQ(report["parts"][2]["frames"], 5);

  const auto again = home.run({"recover-stem", stem.string(), "--output-dir", out.string()});
  EXPECT_EQ(again.code(), 1);
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("recovery requires a new output directory: File exists"), std::string::npos) << again.err;
}

}  // namespace recover_stem_cli_test
}  // namespace orvane::cli_app
