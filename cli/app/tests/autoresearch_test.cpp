// `pellum autoresearch` on the real binary: a random-weight model transcribes espeak-ng
// speech (its words are noise, so the cases are built to pass, fail or be allowed
// whatever it hears, nothing included), runs and comparisons land under the temporary
// HOME, JSON goes to standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"
#include "support_audio.hpp"
#include "whisper_test_model.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

std::vector<std::string> research_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  return out;
}

// The run's settings are the built-in defaults, so the model stands where a default
// configuration looks: the data directory's models folder, under the default name.
// Those defaults fall back through every decoding temperature on random weights, half a
// minute a clip; a clip shorter than Whisper's least input (100 ms) loads the model and
// enters the decoder, which returns at once with no words.
class AutoresearchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    home.use_cores(1);
    fs::create_directories(home.data() / "models");
    auto made = orvane::test_support::make_whisper_test_model(home.data() / "models" / "whisper-small.bin", {});
    ASSERT_TRUE(made) << made.error();
    orvane::test_support::speech_wav(home.root() / "sentence.wav", "Dana Smith reviews the Zephyr budget on Friday.");
    ASSERT_EQ(orvane::test_support::run_tool({"/usr/bin/sox", (home.root() / "sentence.wav").string(),
                                         (home.root() / "speech.wav").string(), "trim", "0.4", "0.05"}),
              "");
    // No git repository around the run's working folder.
    orvane::test_support::write_script(home.root() / "bin" / "git", "exit 128");
  }

  fs::path corpus(const std::string& name, const std::string& checks) {
    const fs::path p = home.root() / name;
    orvane::test_support::write_text(
        p, R"([{"id": "friday", "audio_path": ")" + (home.root() / "speech.wav").string() +
               R"(", "content_type": "memo", "reference_text": "dana smith reviews the zephyr budget on friday.",
                  "attendees": ["Dana Smith"], "extra_priority_hints": ["Project Zephyr"], )" +
               checks + "}]");
    return p;
  }

  Outcome run(const std::vector<std::string>& args, const std::string& path_dir = "") {
    const std::string path = (path_dir.empty() ? (home.root() / "bin").string() : path_dir) + ":/usr/bin:/bin";
    return home.run(args, {{"PATH", path}});
  }

  fs::path runs_root() const { return home.data() / "research" / "decode-hints"; }

  Home home;
};

TEST_F(AutoresearchCommands, RunCompareAndList) {
  // Nothing yet: one line, or an empty array.
  Outcome none = run({"autoresearch", "list-decode-hints"});
  ASSERT_EQ(none.code(), 0) << none.err;
  EXPECT_EQ(none.out, "No decode-hint research runs found.\n");
  none = run({"autoresearch", "list-decode-hints", "--json"});
  ASSERT_EQ(none.code(), 0) << none.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(none.out)["data"], nlohmann::ordered_json::array());

  // A term that is never heard, allowed: the run passes with allowed failures.
  const Outcome allowed = run({"autoresearch", "decode-hints", "--corpus",
                               corpus("allowed.json", R"("require_hinted_terms": ["qqzx never"],
                                      "allowed_failure_substrings": ["qqzx"])")
                                   .string()});
  ASSERT_EQ(allowed.code(), 0) << allowed.err;
  const auto text = research_lines(allowed.out);
  ASSERT_EQ(text.size(), 9u) << allowed.out;
  EXPECT_EQ(text[0], "Decode hint eval: PASS WITH ALLOWED FAILURES");
  EXPECT_EQ(text[1], "Cases: 1");
  EXPECT_EQ(text[2], "Passed: 1");
  EXPECT_EQ(text[4], "Allowed failures: 1");
  ASSERT_TRUE(text[5].starts_with("Artifacts: " + runs_root().string() + "/")) << text[5];
  EXPECT_EQ(text[6], "");
  EXPECT_EQ(text[7], "Allowed-failure cases:");
  EXPECT_EQ(text[8], "- friday: missing required hinted term 'qqzx never'");
  const fs::path first_run = text[5].substr(std::string("Artifacts: ").size());
  EXPECT_EQ(orvane::test_support::mode_of(first_run), 0700u);
  for (const char* name : {"request.json", "results.json", "baseline.json", "candidate.json", "summary.md"})
    EXPECT_EQ(orvane::test_support::mode_of(first_run / name), 0600u) << name;
  const auto request = nlohmann::ordered_json::parse(orvane::test_support::read_text(first_run / "request.json"));
  EXPECT_EQ(request["command"], "orvane autoresearch decode-hints");
  EXPECT_TRUE(request["gitCommit"].is_null());
  EXPECT_TRUE(request["options"]["engineOverride"].is_null());

  // The empty forbidden term is always present: the run fails after printing its
  // envelope, which still says ok. A git that answers gives the request its commit.
  orvane::test_support::write_script(home.root() / "gitbin" / "git", "echo '  abc123  '");
  const Outcome failed = run({"autoresearch", "decode-hints", "--json", "--engine", "whisper", "--corpus",
                              corpus("failing.json", R"("forbid_hinted_terms": [""])").string()},
                             (home.root() / "gitbin").string());
  EXPECT_EQ(failed.code(), 1);
  const auto envelope = nlohmann::ordered_json::parse(failed.out);
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["command"], "orvane autoresearch decode-hints");
  const auto& report = envelope["data"]["report"];
  EXPECT_EQ(report["options"]["engineOverride"], "whisper");
  EXPECT_EQ(report["cases"][0]["engine"], "whisper");
  EXPECT_EQ(report["failureMessages"][0], "friday contains forbidden hinted term ''");
  EXPECT_EQ(report["cases"][0]["hintDebug"]["requestedPriorityCandidates"].back()["phrase"], "Project Zephyr");
  const fs::path second_run = envelope["data"]["artifacts"]["runDir"].get<std::string>();
  EXPECT_NE(failed.err.find("decode hint eval failed; see " + (second_run / "summary.md").string()), std::string::npos)
      << failed.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(orvane::test_support::read_text(second_run / "request.json"))["gitCommit"],
            "abc123");

  // The comparison always succeeds, whatever it shows.
  const Outcome compared =
      run({"autoresearch", "compare-decode-hints", "--left", first_run.string(), "--right", second_run.string()});
  ASSERT_EQ(compared.code(), 0) << compared.err;
  const auto cmp = research_lines(compared.out);
  ASSERT_EQ(cmp.size(), 9u) << compared.out;
  EXPECT_EQ(cmp[0], "Decode hint eval comparison");
  EXPECT_EQ(cmp[1], "Shared cases: 1");
  EXPECT_EQ(cmp[7], "Newly failing: 1");
  EXPECT_TRUE(
      cmp[8].starts_with("Artifacts: " + (home.data() / "research/decode-hints-comparisons/").string()));
  const Outcome cmp_json =
      run({"autoresearch", "compare-decode-hints", "--json", "--left", first_run.string(), "--right",
           (second_run / "results.json").string(), "--out", (home.root() / "elsewhere").string()});
  ASSERT_EQ(cmp_json.code(), 0) << cmp_json.err;
  const auto cmp_envelope = nlohmann::ordered_json::parse(cmp_json.out);
  EXPECT_EQ(cmp_envelope["data"]["report"]["cases"][0]["status"], "shared");
  EXPECT_TRUE(
      cmp_envelope["data"]["artifacts"]["runDir"].get<std::string>().starts_with((home.root() / "elsewhere").string()));

  // Both kinds in one listing, newest first; runs under --out are not listed.
  const Outcome listed = run({"autoresearch", "list-decode-hints", "--json"});
  ASSERT_EQ(listed.code(), 0) << listed.err;
  const auto runs = nlohmann::ordered_json::parse(listed.out)["data"];
  ASSERT_EQ(runs.size(), 3u) << listed.out;
  EXPECT_EQ(runs[0]["kind"], "decode-hints-comparison");
  EXPECT_EQ(runs[0]["status"], "mixed");
  std::vector<std::string> keys;
  for (const auto& [key, value] : runs[1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "runDir", "generatedAt", "status", "sourcePath", "casesTotal",
                                            "casesFailed", "improvedCases", "regressedCases", "newlyPassingCases",
                                            "newlyFailingCases", "summaryPath"}));
  const Outcome one = run({"autoresearch", "list-decode-hints", "--limit", "1"});
  ASSERT_EQ(one.code(), 0) << one.err;
  const auto one_lines = research_lines(one.out);
  ASSERT_EQ(one_lines.size(), 6u) << one.out;
  EXPECT_EQ(one_lines[0], "Recent decode-hint research runs");
  EXPECT_TRUE(one_lines[1].find(" [decode-hints-comparison] 1 cases, 1 failed, ") != std::string::npos) << one_lines[1];
  EXPECT_EQ(one_lines[2], "  status: mixed");
  EXPECT_TRUE(one_lines[5].starts_with("  summary: "));
}

TEST_F(AutoresearchCommands, BadInputsWriteNothing) {
  orvane::test_support::write_text(home.root() / "empty.json", "[]");
  const Outcome empty = run({"autoresearch", "decode-hints", "--corpus", (home.root() / "empty.json").string()});
  EXPECT_EQ(empty.code(), 1);
  EXPECT_TRUE(empty.out.empty());
  EXPECT_NE(empty.err.find("decode-hint eval corpus is empty"), std::string::npos) << empty.err;
  EXPECT_FALSE(fs::exists(runs_root()));

  const Outcome missing = run({"autoresearch", "compare-decode-hints", "--left", (home.root() / "nope").string(),
                               "--right", (home.root() / "nope").string()});
  EXPECT_EQ(missing.code(), 1);
  EXPECT_FALSE(fs::exists(home.root() / ".orvane" / "research" / "decode-hints-comparisons"));
}

}  // namespace
}  // namespace orvane::cli_app
