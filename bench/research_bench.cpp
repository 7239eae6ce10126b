// The decode-hint research harness against what it is built on, in one run:
//  (a) a decode-hint evaluation of 20 cases on a random-weight Whisper model beside the
//      40 bare `transcribe::transcribe` calls it makes (goal: ratio <= 1.1);
//  (b) the word error rate of two 10,000-word transcripts row by row beside the full
//      table (equal results; goal <= 1 s and <= 1 MiB for the rows);
//  (c) `list-decode-hints` over 500 run folders (goal <= 200 ms).
// The evaluation's cases are memos, so both sides take the same batch road with the
// same default configuration; the model stands in the data directory's models folder
// under the default model's plain name, where a default configuration finds it.
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "orvane/config/config.hpp"
#include "orvane/research/decode_hint_artifacts.hpp"
#include "orvane/research/decode_hint_eval.hpp"
#include "orvane/research/text_scoring.hpp"
#include "orvane/transcribe/plain.hpp"
#include "run_program.hpp"
#include "whisper_test_model.hpp"

namespace {

namespace fs = std::filesystem;
namespace ar = orvane::research::autoresearch;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  fmt::print(stderr, "research_bench: {}\n", message);
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string speech(const fs::path& dir, int i) {
  const fs::path raw = dir / fmt::format("raw-{}.wav", i);
  const fs::path out = dir / fmt::format("case-{}.wav", i);
  const std::string text =
      fmt::format("Meeting number {} with Dana Smith about project Zephyr and the Acme budget.", i);
  if (orvane::bench::run_program({"espeak-ng", "-w", raw.string(), text}) != 0 ||
      orvane::bench::run_program({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", out.string()}) != 0)
    die("espeak-ng and sox are needed for the speech");
  fs::remove(raw);
  return out.string();
}

void bench_run(const fs::path& dir) {
  constexpr int cases = 20;
  const fs::path models = dir / "data" / "models";
  fs::create_directories(models);
  if (auto made = orvane::test_support::make_whisper_test_model(models / "whisper-small.bin", {}); !made) die(made.error());
  std::vector<std::string> audio;
  std::string corpus = "[";
  for (int i = 0; i < cases; ++i) {
    audio.push_back(speech(dir, i));
    corpus += fmt::format(
        R"({}{{"id": "case-{}", "audio_path": "{}", "content_type": "memo",
            "reference_text": "meeting number {} with dana smith about project zephyr and the acme budget.",
            "attendees": ["Dana Smith"], "title": "Zephyr budget review", "extra_priority_hints": ["Project Zephyr"],
            "require_hinted_terms": ["Zephyr"], "allowed_failure_substrings": [""]}})",
        i ? "," : "", i, audio.back(), i);
  }
  write(dir / "corpus.json", corpus + "]");

  const orvane::config::Config config = orvane::config::Config::default_config();
  double bare = 0, eval = 0;
  // The sides alternate so both meet the same machine; the best of three rounds counts.
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& a : audio)
        if (auto t = orvane::transcribe::transcribe(a, config); !t) die("bare transcription: " + t.error().text());
    const double b = seconds_since(start);
    start = Clock::now();
    auto report = ar::run_decode_hint_eval_corpus(dir / "corpus.json", {});
    if (!report) die("evaluation: " + report.error().text());
    const double e = seconds_since(start);
    bare = round ? std::min(bare, b) : b;
    eval = round ? std::min(eval, e) : e;
  }
  fmt::print(
      "(a) decode-hint run of {} cases: {:.2f} s; {} bare transcriptions: {:.2f} s; ratio {:.3f} (goal <= 1.1)\n",
      cases, eval, 2 * cases, bare, eval / bare);
  fmt::print("decode-hint run of 20 cases: {:.2f} s, ratio {:.3f} to bare transcription (goal: ratio ≤ 1.1)\n", eval,
             eval / bare);
}

// The textbook table, in 16-bit cells (a distance here never passes 10,000).
std::size_t full_table(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                       std::size_t& bytes) {
  const std::size_t w = b.size() + 1;
  std::vector<std::uint16_t> t((a.size() + 1) * w);
  bytes = t.size() * sizeof(std::uint16_t);
  for (std::size_t j = 0; j < w; ++j) t[j] = static_cast<std::uint16_t>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    t[i * w] = static_cast<std::uint16_t>(i);
    for (std::size_t j = 1; j < w; ++j)
      t[i * w + j] = std::min({static_cast<std::uint16_t>(t[(i - 1) * w + j] + 1),
                               static_cast<std::uint16_t>(t[i * w + j - 1] + 1),
                               static_cast<std::uint16_t>(t[(i - 1) * w + j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1))});
  }
  return t.back();
}

void bench_wer() {
  std::mt19937 rng(7);
  const std::vector<std::string> vocab = {"the", "plan", "zephyr", "budget", "dana", "acme", "review", "q3", "ship"};
  std::string ref, hyp;
  for (int i = 0; i < 10000; ++i) {
    const std::string& w = vocab[rng() % vocab.size()];
    ref += (i ? " " : "") + w;
    hyp += (i ? " " : "") + (rng() % 10 == 0 ? vocab[rng() % vocab.size()] : w);
  }
  double rate = 0;
  const double rows_ms = orvane::bench::best_ms(3, [&] { rate = orvane::research::word_error_rate(ref, hyp); });
  const auto split = [](const std::string& s) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < s.size();) {
      const std::size_t end = std::min(s.find(' ', at), s.size());
      out.emplace_back(s.data() + at, end - at);
      at = end + 1;
    }
    return out;
  };
  const auto a = split(ref), b = split(hyp);
  std::size_t table_bytes = 0, table_distance = 0;
  const double table_ms = orvane::bench::best_ms(1, [&] { table_distance = full_table(a, b, table_bytes); });
  const double table_rate = static_cast<double>(table_distance) / static_cast<double>(a.size());
  // What the distance holds at once: one row of cells and both texts as word numbers.
  const std::size_t row_bytes = (std::min(a.size(), b.size()) + 1 + a.size() + b.size()) * sizeof(std::uint32_t);
  fmt::print(
      "(b) WER of two 10,000-word transcripts: rows {:.1f} ms, {} KiB; full table {:.1f} ms, {} MiB; "
      "rates {:.6f} and {:.6f} ({}) (goal <= 1000 ms, <= 1024 KiB)\n",
      rows_ms, row_bytes / 1024, table_ms, table_bytes >> 20, rate, table_rate,
      rate == table_rate ? "equal" : "DIFFERENT");
}

void bench_listing(const fs::path& dir) {
  const fs::path root = dir / "home" / ".orvane" / "research" / "decode-hints";
  fs::create_directories(root);
  ar::DecodeHintEvalReport report;
  report.corpus_path = "corpus.json";
  for (int c = 0; c < 5; ++c) {
    ar::DecodeHintEvalCaseResult r;
    r.id = fmt::format("case-{}", c);
    r.engine = "auto";
    r.candidate.text = "a transcript of some length that the listing parses in full every time it runs";
    report.cases.push_back(r);
  }
  for (int i = 0; i < 500; ++i) {
    const fs::path run = root / fmt::format("2026-01-01T00-{:02}-{:02}Z", i / 60, i % 60);
    fs::create_directories(run);
    report.generated_at = fmt::format("2026-01-01T00:{:02}:{:02}+00:00", i / 60, i % 60);
    write(run / "results.json", ar::pretty_text(report));
  }
  ::setenv("HOME", (dir / "home").c_str(), 1);
  std::size_t listed = 0;
  const double ms = orvane::bench::best_ms(5, [&] {
    auto runs = ar::list_decode_hint_runs(10);
    if (!runs) die("listing: " + runs.error().text());
    listed = runs->size();
  });
  fmt::print("(c) list-decode-hints over 500 run folders: {:.1f} ms for {} shown (goal <= 200 ms)\n", ms, listed);
}

}  // namespace

int main() {
  // Each row is printed as soon as it is measured.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  spdlog::set_level(spdlog::level::err);
  char pattern[] = "/tmp/research-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) die("no temporary folder");
  const fs::path dir = pattern;
  ::setenv("ORVANE_DATA_DIR", (dir / "data").c_str(), 1);
  bench_wer();
  bench_listing(dir);
  bench_run(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
