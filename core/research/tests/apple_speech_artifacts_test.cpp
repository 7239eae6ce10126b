// The speech benchmark's run folders and summary: the golden summary of the sample
// report, the summary's edge lines, the files' modes, two runs in one second, and a
// failure part-way that keeps what was written.
#include "orvane/research/apple_speech_artifacts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apple_speech_fixtures.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/golden.hpp"

namespace orvane::research::apple_speech {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  lines.push_back(text.substr(at));
  return lines;
}

bool has_line(const std::string& text, const std::string& line) {
  for (const auto& l : lines_of(text))
    if (l == line) return true;
  return false;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AppleSpeechSummary, GoldenLayout) {
  const std::string summary = render_benchmark_summary(fixtures::sample_report());
  orvane::test_support::expect_golden("apple_speech_summary.md", summary);
  EXPECT_FALSE(summary.ends_with('\n'));
  EXPECT_TRUE(summary.ends_with("- " + benchmark_notes().back()));
  // The lines the sample pins down: the unknown availability, the notes joined, a
  // back-end that never succeeded, a succeeded Whisper run with a term note, a
  // Parakeet line that lists every required term as missing, no reference.
  for (const char* line : {
           "- SpeechTranscriber available: `n/a`",
           "- Capability notes: first note | second note",
           "- SpeechTranscriber: succeeded `0/2`; avg elapsed `n/a` ms; avg first-result `n/a` ms; avg WER `n/a`; "
           "avg WER (punct-insensitive) `n/a`",
           "- DictationTranscriber: succeeded `1/2`; avg elapsed `900.00` ms; avg first-result `120.00` ms; avg WER "
           "`100.00`; avg WER (punct-insensitive) `0.00`",
           "- `standup` [meeting en-US]",
           "  whisper: ok / 1234 ms / WER 12.50 / WER no-punct 10.00; forbidden: um",
           "  parakeet: unsupported / n/a ms / WER n/a / WER no-punct n/a; missing required: Pellum",
           "  whisper: error / n/a ms / WER n/a / WER no-punct n/a",
           "## dictation metrics",
       })
    EXPECT_TRUE(has_line(summary, line)) << line;
}

TEST(AppleSpeechSummary, EdgeLines) {
  AppleSpeechBenchmarkReport report = fixtures::sample_report();
  report.capabilities.notes.clear();
  report.capabilities.speech_transcriber.is_available = true;
  const auto lines = lines_of(render_benchmark_summary(report));
  const auto asset = std::find(lines.begin(), lines.end(), "- DictationTranscriber asset status: `unsupported`");
  ASSERT_NE(asset, lines.end());
  ASSERT_GE(lines.end() - asset, 3);
  EXPECT_EQ(*(asset + 1), "");
  EXPECT_EQ(*(asset + 2), "## Overall metrics");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "- SpeechTranscriber available: `true`"), lines.end());

  AppleSpeechBackendResult r;
  r.required_terms_missing = {"alpha", "beta"};
  r.forbidden_terms_found = {"gamma"};
  EXPECT_EQ(term_note(r), "; missing required: alpha, beta; forbidden: gamma");
  r.required_terms_missing.clear();
  EXPECT_EQ(term_note(r), "; forbidden: gamma");
  r.forbidden_terms_found.clear();
  EXPECT_EQ(term_note(r), "");
}

class AppleSpeechArtifacts : public ::testing::Test {
 protected:
  orvane::test_support::TempDir dir;
  AppleSpeechBenchmarkRequest request = fixtures::sample_request();
  AppleSpeechBenchmarkReport report = fixtures::sample_report();
  // 2026-03-04 09:15:27.600 UTC.
  ArtifactsClock::Scoped clock{
      [] { return base::timefmt::Clock::time_point(std::chrono::milliseconds(1772615727600)); }};

  void SetUp() override { request.output_root = dir / "deep" / "root"; }
};

TEST_F(AppleSpeechArtifacts, PrivateFilesInAFolderOfTheirOwn) {
  const mode_t old_mask = ::umask(0);  // the modes must not depend on the caller's mask
  auto first = write_benchmark_artifacts(request, report);
  auto second = write_benchmark_artifacts(request, report);
  report.configured_engine = "third";
  auto third = write_benchmark_artifacts(request, report);
  ::umask(old_mask);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second && third);
  EXPECT_EQ(first->run_dir, request.output_root / "2026-03-04T09-15-27Z");
  EXPECT_EQ(second->run_dir, request.output_root / "2026-03-04T09-15-27Z-2");
  EXPECT_EQ(third->run_dir, request.output_root / "2026-03-04T09-15-27Z-3");
  EXPECT_EQ(first->request_json, first->run_dir / "request.json");
  EXPECT_EQ(first->results_json, first->run_dir / "results.json");
  EXPECT_EQ(first->summary_md, first->run_dir / "summary.md");

  for (const fs::path& folder : {dir / "deep", request.output_root, first->run_dir, third->run_dir})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  for (const fs::path& file : {first->request_json, first->results_json, first->summary_md})
    EXPECT_EQ(mode_of(file), 0600u) << file;
  // Nothing but the three files: no temporary left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(first->run_dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"request.json", "results.json", "summary.md"}));

  EXPECT_EQ(slurp(first->request_json), pretty_json(request));
  EXPECT_EQ(slurp(first->results_json), pretty_json(fixtures::sample_report()));
  EXPECT_EQ(slurp(first->summary_md), render_benchmark_summary(fixtures::sample_report()));
  EXPECT_EQ(slurp(third->results_json), pretty_json(report));  // the first run kept its own
}

TEST_F(AppleSpeechArtifacts, AFailurePartWayKeepsWhatWasWritten) {
  // A folder where results.json should go: the rename onto it fails.
  ArtifactsSeam::ScopedHook hook([&](std::string_view point) {
    if (point == "request.json written")
      fs::create_directory(request.output_root / "2026-03-04T09-15-27Z" / "results.json");
  });
  auto failed = write_benchmark_artifacts(request, report);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("I/O error: ")) << failed.error().text();
  const fs::path run = request.output_root / "2026-03-04T09-15-27Z";
  EXPECT_EQ(slurp(run / "request.json"), pretty_json(request));
  EXPECT_FALSE(fs::exists(run / "summary.md"));

  // An output root that cannot be a folder.
  std::ofstream(dir / "file") << "x";
  request.output_root = dir / "file" / "below";
  auto refused = write_benchmark_artifacts(request, report);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "I/O error: Not a directory (os error 20)");
}

TEST(AppleSpeechArtifactRoot, UnderTheDataDirectory) {
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", "/somewhere/data");
  EXPECT_EQ(default_research_root(), fs::path("/somewhere/data/research/apple-speech"));
}

}  // namespace
}  // namespace orvane::research::apple_speech
