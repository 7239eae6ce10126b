// `pellum apple-speech`: the printed lines as tables, and the real binary on a
// random-weight model (its words are noise: only shapes are checked) in a temporary
// home, where the run folder lands under the data directory.
#include "commands/apple_speech.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_home.hpp"
#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/transcribe/apple_speech_probe.hpp"
#include "support_audio.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
namespace speech = research::apple_speech;
using testing::Home;
using testing::Outcome;

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(AppleSpeechLines, CapabilityLines) {
  speech::AppleSpeechCapabilityReport report;
  report.os_version = "Linux 6.1";
  report.speech_transcriber.asset_status = "unsupported";
  report.dictation_transcriber.asset_status = "installed";
  // No availability answer, no locales and no notes: "n/a", and no line at all for the lists.
  EXPECT_EQ(capability_lines(report),
            "Apple speech capability probe\nOS: Linux 6.1\nRuntime supported: false\nSpeechTranscriber available: "
            "n/a\nSpeechTranscriber asset status: unsupported\nDictationTranscriber asset status: installed\n");
  report.runtime_supported = true;
  report.speech_transcriber.is_available = false;
  report.speech_transcriber.installed_locales = {"en-US", "de-DE"};
  report.dictation_transcriber.installed_locales = {"fr-FR"};
  report.notes = {"one", "two"};
  EXPECT_EQ(capability_lines(report),
            "Apple speech capability probe\nOS: Linux 6.1\nRuntime supported: true\nSpeechTranscriber available: "
            "false\nSpeechTranscriber asset status: unsupported\nDictationTranscriber asset status: installed\n"
            "SpeechTranscriber installed locales: en-US, de-DE\nDictationTranscriber installed locales: fr-FR\n"
            "Notes:\n- one\n- two\n");
}

TEST(AppleSpeechLines, BenchmarkLines) {
  speech::AppleSpeechBenchmarkReport report;
  report.cases.resize(3);
  report.totals.dictation_transcriber.average_elapsed_ms = 1000.0;
  report.totals.whisper.average_elapsed_ms = 1532.5;
  report.totals.parakeet.average_elapsed_ms = 0.004;
  speech::AppleSpeechBenchmarkArtifacts artifacts;
  artifacts.run_dir = "/r/2026-03-04T09-15-27Z";
  EXPECT_EQ(benchmark_lines(report, artifacts),
            "Apple speech benchmark complete\nCases: 3\nArtifacts: /r/2026-03-04T09-15-27Z\n"
            "SpeechTranscriber avg elapsed: n/a ms\nDictationTranscriber avg elapsed: 1000.00 ms\n"
            "Whisper avg elapsed: 1532.50 ms\nParakeet avg elapsed: 0.00 ms\n");
}

class AppleSpeechCommand : public ::testing::Test {
 protected:
  Home home;
  fs::path corpus = home.root() / "bench" / "corpus.json";

  void SetUp() override {
    // A short text context: the random weights decode every window to its end otherwise.
    ASSERT_EQ(testing::set_up_engine_home(home, "", {.text_ctx = 64}), "");
    fs::create_directories(corpus.parent_path() / "clips");
    orvane::test_support::speech_wav(corpus.parent_path() / "clips" / "a.wav", "The release moves to Friday.");
    std::ofstream(corpus) << R"([{"id": "memo", "audioPath": "clips/a.wav", "contentType": "memo",
                                  "referenceText": "The release moves to Friday.", "requiredTerms": ["Friday"]}])";
  }

  std::vector<fs::path> runs(const fs::path& root) const {
    std::vector<fs::path> found;
    if (fs::exists(root))
      for (const auto& entry : fs::directory_iterator(root)) found.push_back(entry.path());
    return found;
  }
};

TEST_F(AppleSpeechCommand, CapabilitiesPrintTheProbe) {
  const Outcome plain = home.run({"apple-speech", "capabilities"});
  ASSERT_EQ(plain.code(), 0) << plain.err;
  auto report = transcribe::apple_speech::probe_capabilities();
  ASSERT_TRUE(report);
  EXPECT_EQ(plain.out, capability_lines(*report));
  EXPECT_NE(plain.out.find("Runtime supported: false\n"), std::string::npos);

  const Outcome json = home.run({"apple-speech", "capabilities", "--json"});
  ASSERT_EQ(json.code(), 0) << json.err;
  const auto envelope = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(envelope["command"], "pellum apple-speech capabilities");
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(keys_of(envelope["data"]),
            (std::vector<std::string>{"kind", "schemaVersion", "osVersion", "runtimeSupported", "readOnly",
                                      "speechTranscriber", "dictationTranscriber", "notes"}));
  EXPECT_EQ(envelope["data"]["speechTranscriber"]["isAvailable"], nullptr);
}

TEST_F(AppleSpeechCommand, BenchmarkWritesARunAndPrintsIt) {
  const Outcome json = home.run({"apple-speech", "benchmark", "--corpus", corpus.string(), "--json"});
  ASSERT_EQ(json.code(), 0) << json.err;
  const auto envelope = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(envelope["command"], "pellum apple-speech benchmark");
  const auto& data = envelope["data"];
  EXPECT_EQ(keys_of(data), (std::vector<std::string>{"report", "artifacts"}));
  const auto& c = data["report"]["cases"][0];
  EXPECT_EQ(c["audioPath"], (corpus.parent_path() / "clips" / "a.wav").string());
  EXPECT_EQ(c["speechTranscriber"]["status"], "unsupported");
  EXPECT_EQ(c["dictationTranscriber"]["status"], "unsupported");
  EXPECT_EQ(c["whisper"]["status"], "ok") << c["whisper"].dump();
  EXPECT_TRUE(c["whisper"]["wer"].is_number());
  EXPECT_EQ(c["parakeet"]["status"], "unsupported");
  EXPECT_EQ(c["parakeet"]["requiredTermsMissing"], nlohmann::ordered_json::array({"Friday"}));

  // The run folder under the data directory holds the same report the envelope printed.
  const fs::path root = home.data() / "research" / "apple-speech";
  const auto found = runs(root);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(data["artifacts"]["runDir"], found[0].string());
  const auto results = nlohmann::ordered_json::parse(testing::slurp(found[0] / "results.json"));
  EXPECT_EQ(results, data["report"]);
  const auto request = nlohmann::ordered_json::parse(testing::slurp(found[0] / "request.json"));
  EXPECT_EQ(request["command"], "pellum apple-speech benchmark");
  EXPECT_EQ(request["corpusPath"], corpus.string());
  EXPECT_EQ(request["outputRoot"], root.string());
  struct stat st {};
  ASSERT_EQ(::stat(found[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Plain lines, into a root of the caller's choosing.
  const fs::path out = home.root() / "elsewhere";
  const Outcome plain = home.run({"apple-speech", "benchmark", "--corpus", corpus.string(), "--out", out.string()});
  ASSERT_EQ(plain.code(), 0) << plain.err;
  const auto mine = runs(out);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_TRUE(plain.out.starts_with("Apple speech benchmark complete\nCases: 1\nArtifacts: " + mine[0].string() +
                                    "\nSpeechTranscriber avg elapsed: n/a ms\n"))
      << plain.out;
  EXPECT_TRUE(plain.out.ends_with("Parakeet avg elapsed: n/a ms\n")) << plain.out;
}

TEST_F(AppleSpeechCommand, AFailedRunWritesNothing) {
  std::ofstream(corpus, std::ios::trunc) << "[]";
  const Outcome empty = home.run({"apple-speech", "benchmark", "--corpus", corpus.string()});
  EXPECT_EQ(empty.code(), 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("apple-speech benchmark corpus is empty"), std::string::npos) << empty.err;
  EXPECT_TRUE(runs(home.data() / "research" / "apple-speech").empty());

  const Outcome missing = home.run({"apple-speech", "benchmark", "--corpus", (home.root() / "none.json").string()});
  EXPECT_EQ(missing.code(), 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace orvane::cli_app
