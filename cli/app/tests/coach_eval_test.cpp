// `coach eval`: the model replay's scoring, pacing and report on a scripted model, and
// the real binary running the built-in suite, a fixtures folder that misses a baseline,
// and `--model` against a loopback Ollama stub.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "commands/coach_eval.hpp"
#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/copilot_eval/loader.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::cli_app {
namespace coach_eval_test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using orvane::copilot::NudgeDraft;
using orvane::copilot::NudgeKind;
using orvane::copilot_coach::ModelError;

// Answers by evidence revision within a fixture; streams a token first when asked, and
// keeps every request it saw.
class TableModel final : public copilot_coach::CopilotModel {
 public:
  struct Answer {
    std::optional<NudgeDraft> draft;  // none: the request fails
    bool token = true;
  };
  explicit TableModel(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  std::string provider_id() const override { return "table"; }
  std::string model_name() const override { return "table"; }
  std::expected<void, ModelError> prewarm() const override { return {}; }
  std::expected<NudgeDraft, ModelError> stream_structured(const orvane::copilot::CopilotRequest& request,
                                                          const copilot_coach::CancelFlag&,
                                                          const copilot_coach::StreamSink& sink) const override {
    const std::lock_guard guard(lock_);
    const Answer answer = answers_.at(requests_.size() % answers_.size());
    requests_.push_back(request);
    if (answer.token) sink(copilot_coach::TextDelta{"{"});
    if (!answer.draft) return std::unexpected(ModelError{"the model runner crashed", copilot_coach::ModelErrorKind::Unavailable});
    return *answer.draft;
  }
  copilot_coach::ProviderHealth health() const override { return copilot_coach::stub_provider_health("table", "table"); }
  copilot_coach::ModelLocality locality() const override { return copilot_coach::ModelLocality::LocalService; }
  std::uint64_t context_tokens() const override { return 4096; }

  std::vector<orvane::copilot::CopilotRequest> requests() const {
    const std::lock_guard guard(lock_);
    return requests_;
  }

 private:
  std::vector<Answer> answers_;
  mutable std::mutex lock_;
  mutable std::vector<orvane::copilot::CopilotRequest> requests_;
};

NudgeDraft draft(NudgeKind kind, std::string text) {
  NudgeDraft d;
  d.kind = kind;
  d.text = std::move(text);
  d.source_chip = "owner";
  d.confidence = 100;
  return d;
}

// Entries ending at the given times, a minute apart or more so that no cadence rule
// holds an answer back.
copilot_eval::EvalFixture fixture(std::string id, std::vector<std::uint64_t> ends_ms) {
  copilot_eval::EvalFixture f;
  f.schema_version = 1;
  f.id = std::move(id);
  f.goal = "Leave with an owner.";
  std::uint64_t sequence = 0;
  for (const std::uint64_t end : ends_ms) {
    copilot_eval::FixtureUtterance u;
    u.utterance_sequence = ++sequence;
    u.offset_ms = end >= 1000 ? end - 1000 : 0;
    u.duration_ms = end - u.offset_ms;
    u.final_text = fmt::format("utterance {}", sequence);
    f.transcript.push_back(std::move(u));
  }
  return f;
}

TEST(CoachEvalReplay, ScoresAdmittedAnswersAgainstTheLabels) {
  auto f = fixture("f", {10'000, 70'000, 130'000, 190'000});
  f.labels.opportunities = {
      {"owner", 0, 70'000, std::nullopt, {"OWNER"}},
      {"say-only", 120'000, 200'000, NudgeKind::Say, {"anything"}},
  };
  f.labels.no_opportunity_ranges = {{"spoiled", 130'000, 150'000}, {"quiet", 200'000, 250'000}};
  const TableModel model({
      {draft(NudgeKind::Ask, "Who is the owner?")},
      {draft(NudgeKind::Ask, "Name the Owner before Thursday.")},  // the window's last ms
      {draft(NudgeKind::Ask, "Say anything else.")},             // wrong kind, inside a quiet range's first ms
      {std::nullopt, false},
  });
  const ModelEvalReport report = replay_model({f}, model, "llama3.2:3b", true, {});

  EXPECT_EQ(report.model, "llama3.2:3b");
  EXPECT_EQ(report.mode, "accelerated");
  EXPECT_EQ(report.requests, 4U);
  EXPECT_EQ(report.schema_valid, (copilot_eval::RateMetric{3, 4, 0.75}));
  EXPECT_EQ(report.visible_nudges, 3U);
  // The same opportunity matched twice counts twice for precision and once for recall.
  EXPECT_EQ(report.quality.useful_nudge_precision.numerator, 2U);
  EXPECT_EQ(report.quality.useful_nudge_precision.denominator, 3U);
  EXPECT_EQ(report.quality.opportunity_recall, (copilot_eval::RateMetric{1, 2, 0.5}));
  EXPECT_EQ(report.quality.no_nudge_quality, (copilot_eval::RateMetric{1, 2, 0.5}));
  ASSERT_EQ(report.samples.size(), 4U);
  EXPECT_EQ(report.samples[1].matched_opportunity, "owner");
  EXPECT_EQ(report.samples[1].evidence_time_ms, 70'000U);
  EXPECT_FALSE(report.samples[2].matched_opportunity);
  EXPECT_TRUE(report.samples[2].visible_after_policy);
  EXPECT_FALSE(report.samples[3].schema_valid);
  EXPECT_EQ(report.samples[3].error, "the model runner crashed");
  EXPECT_FALSE(report.samples[3].ttft_ms);
  EXPECT_EQ(report.ttft.samples, 3U);
  EXPECT_EQ(report.total.samples, 4U);
}

TEST(CoachEvalReplay, BuildsEachRequestFromTheTranscriptSoFar) {
  auto second = fixture("second", {5'000, 9'000});
  second.labels.strategy = copilot_eval::StrategyExpectation{{"Pick the price."}, {}, {}, {}, {}};
  const TableModel model({{draft(NudgeKind::Ask, "Who owns it?")}});
  replay_model({fixture("first", {1'000}), second}, model, "m", true, {});

  const auto requests = model.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].session_epoch, 1U);
  EXPECT_EQ(requests[0].strategy_state.rendered, "No slow-lane strategy has been established yet.");
  EXPECT_EQ(requests[0].battle_card, "No historical context was loaded.");
  const auto& last = requests[2];
  EXPECT_EQ(last.session_epoch, 2U);
  EXPECT_EQ(last.evidence_revision, 2U);
  EXPECT_EQ(last.evidence_utterance_sequence, 2U);
  EXPECT_EQ(last.evidence_utterance_revision, 2U);
  ASSERT_EQ(last.transcript.size(), 2U);
  EXPECT_EQ(last.transcript[1].text, "utterance 2");
  EXPECT_EQ(last.transcript[1].revision, 2U);
  EXPECT_EQ(last.strategy_state.open_threads, std::vector<std::string>{"Pick the price."});
  EXPECT_EQ(last.strategy_state.evidence_revision, 2U);
}

TEST(CoachEvalReplay, PacesByTheGapsBetweenEntryEnds) {
  // The first entry ends at 0 ms, so the second is not held back; a gap that goes
  // backwards waits nothing.
  const auto f = fixture("paced", {0, 500, 1'200, 900});
  const TableModel model({{draft(NudgeKind::Ask, "Who owns it?")}});
  for (const bool accelerated : {false, true}) {
    std::vector<std::int64_t> waits;
    const auto report =
        replay_model({f}, model, "m", accelerated, [&](milliseconds wait) { waits.push_back(wait.count()); });
    EXPECT_EQ(waits, accelerated ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{700}) << accelerated;
    EXPECT_EQ(report.mode, accelerated ? "accelerated" : "real_time");
  }
}

TEST(CoachEvalReplay, NoTokensAndNoLabelsReportNoneAndFullRates) {
  const TableModel model({{draft(NudgeKind::Ask, "Who owns it?"), false}});
  const ModelEvalReport report = replay_model({fixture("plain", {1'000, 70'000})}, model, "m", true, {});

  EXPECT_EQ(report.quality.opportunity_recall, (copilot_eval::RateMetric{0, 0, 1.0}));
  EXPECT_EQ(report.quality.no_nudge_quality, (copilot_eval::RateMetric{0, 0, 1.0}));
  EXPECT_EQ(report.quality.useful_nudge_precision.rate, 0.0);  // two visible, none matched
  const std::string table = render_model_eval_table(report);
  EXPECT_TRUE(table.starts_with("Coach model eval | ollama/m\nschema valid: 2/2 (100.0%)\n"
                                "visible nudges: 2 | useful precision: 0.0% | opportunity recall: 100.0% | "
                                "no-nudge quality: 100.0%\nTTFT p50/p95: none/none ms | total p50/p95: "))
      << table;
  // Totals were measured: plain numbers of milliseconds.
  const std::string totals = table.substr(table.find("total p50/p95: ") + 15);
  EXPECT_TRUE(!totals.empty() && std::isdigit(static_cast<unsigned char>(totals.front()))) << table;
  const auto json = nlohmann::json::parse(model_eval_report_json(report));
  EXPECT_TRUE(json["ttft"]["p50_ms"].is_null());
  EXPECT_TRUE(json["ttft"]["p95_ms"].is_null());
  EXPECT_EQ(json["ttft"]["samples"], 0);
}

// A model server that warms (unless told not to) and answers every coaching chat with
// one draft, streamed.
class OllamaStub {
 public:
  OllamaStub() {
    server_.Post("/api/generate", [this](const httplib::Request&, httplib::Response& res) {
      if (!warms_) {
        res.status = 500;
        res.set_content("model not found", "text/plain");
        return;
      }
      res.set_content("{}", "application/json");
    });
    server_.Post("/api/chat", [this](const httplib::Request&, httplib::Response& res) {
      ++chats_;
      if (crashes_) {
        res.status = 500;
        res.set_content("runner \xff crashed", "text/plain");
        return;
      }
      const std::string draft =
          R"({"kind":"Ask","text":"Who owns approval before Thursday?","source_chip":"owner","opportunity":"next_step","confidence":90})";
      const nlohmann::json line = {{"message", {{"role", "assistant"}, {"content", draft}}}, {"done", false}};
      const nlohmann::json done = {{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}};
      res.set_content(line.dump() + "\n" + done.dump() + "\n", "application/x-ndjson");
    });
    http_.start();
  }
  ~OllamaStub() { http_.stop(); }
  std::string url() const { return http_.url(); }
  void refuse_warming() { warms_ = false; }
  void crash_chats() { crashes_ = true; }
  int chats() const { return chats_; }

 private:
  orvane::test_support::LoopbackServer http_;
  httplib::Server& server_ = http_.server();
  std::atomic<bool> warms_ = true;
  std::atomic<bool> crashes_ = false;
  std::atomic<int> chats_ = 0;
};

std::size_t builtin_entries() {
  const auto fixtures = copilot_eval::load_builtin_fixtures();
  std::size_t entries = 0;
  for (const auto& f : fixtures.value()) entries += f.transcript.size();
  return entries;
}

TEST(CoachEvalCommand, TheBuiltInSuitePassesItsBaseline) {
  const testing::Home home;
  // A blank model is no model: the scripted suite runs and no server is asked.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"coach", "eval", "--accelerated"},
        std::vector<std::string>{"copilot", "eval", "--accelerated", "--model", "  "}}) {
    const testing::Outcome run = home.run(args, {{"OLLAMA_HOST", "http://127.0.0.1:9"}});
    ASSERT_EQ(run.code(), 0) << run.err;
    EXPECT_NE(run.out.find("baseline: PASS\n"), std::string::npos) << run.out;
    const auto at = run.out.rfind("summary_json=");
    ASSERT_NE(at, std::string::npos);
    const std::string line = run.out.substr(at + 13);
    ASSERT_TRUE(line.ends_with("}\n"));
    EXPECT_TRUE(line.starts_with(R"({"fixed_seed":)")) << line;
    const auto summary = nlohmann::json::parse(line);
    EXPECT_EQ(summary["mode"], "accelerated");
    EXPECT_EQ(summary["suite_version"], 1);
    EXPECT_EQ(summary["summary"]["baseline_passed"], true);
    EXPECT_EQ(summary["summary"]["fixtures"], 9);
    // Members in name order at every depth: a sorted object dumps the same text.
    EXPECT_EQ(summary.dump() + "\n", line);
  }

  const testing::Outcome json = home.run({"coach", "eval", "--accelerated", "--json"});
  ASSERT_EQ(json.code(), 0) << json.err;
  ASSERT_TRUE(json.out.ends_with("}\n"));
  const auto report = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(report.begin().key(), "suite_version");
  EXPECT_EQ(report["mode"], "accelerated");
  EXPECT_EQ(report["fixtures"].size(), 9U);
  EXPECT_EQ(report["summary"]["baseline_passed"], true);
  EXPECT_NE(json.out.find("\n  \"fixed_seed\""), std::string::npos);  // two-space indent
}

TEST(CoachEvalCommand, AMissedBaselinePrintsTheReportThenFails) {
  const testing::Home home;
  const fs::path dir = home.root() / "fixtures";
  fs::create_directories(dir);
  // The quiet fixture with an opportunity nothing will take: recall falls to zero.
  auto text = nlohmann::ordered_json::parse(copilot_eval::builtin_fixtures()[3].text);
  text["labels"]["opportunities"] = nlohmann::json::parse(
      R"([{"id":"never-taken","start_ms":0,"end_ms":4800,"match_any":["pricing"]}])");
  std::ofstream(dir / "quiet.json") << text.dump(2);

  const testing::Outcome run = home.run({"coach", "eval", "--accelerated", "--fixtures", dir.string()});
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.out.find("baseline: FAIL"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("summary_json="), std::string::npos);
  EXPECT_NE(run.err.find("copilot eval baseline failed"), std::string::npos) << run.err;

  // A folder without fixtures is the reader's error, and no report.
  const fs::path empty = home.root() / "empty";
  fs::create_directories(empty);
  const testing::Outcome none = home.run({"coach", "eval", "--fixtures", empty.string()});
  EXPECT_EQ(none.code(), 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find(empty.string()), std::string::npos) << none.err;
}

TEST(CoachEvalCommand, MeasuresARealModelThroughTheServer) {
  const testing::Home home;
  OllamaStub stub;
  const std::map<std::string, std::string> env{{"OLLAMA_HOST", stub.url()}};

  const testing::Outcome table = home.run({"coach", "eval", "--accelerated", "--model", " qwen2.5:3b "}, env);
  ASSERT_EQ(table.code(), 0) << table.err;
  const std::size_t entries = builtin_entries();
  EXPECT_TRUE(table.out.starts_with(
      fmt::format("Coach model eval | ollama/qwen2.5:3b\nschema valid: {0}/{0} (100.0%)\nvisible nudges: ", entries)))
      << table.out;
  const std::size_t ttft = table.out.find("\nTTFT p50/p95: ");
  ASSERT_NE(ttft, std::string::npos) << table.out;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(table.out[ttft + 15]))) << table.out;
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 4);
  EXPECT_EQ(static_cast<std::size_t>(stub.chats()), entries);

  const testing::Outcome json = home.run({"coach", "eval", "--accelerated", "--json", "--model", "qwen2.5:3b"}, env);
  ASSERT_EQ(json.code(), 0) << json.err;
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["provider"], "ollama");
  EXPECT_EQ(report["model"], "qwen2.5:3b");
  EXPECT_EQ(report["fixtures"], 9);
  EXPECT_EQ(report["requests"], entries);
  EXPECT_EQ(report["samples"].size(), entries);
  EXPECT_EQ(report["samples"][0]["draft"]["text"], "Who owns approval before Thursday?");

  // Failed requests are kept in their samples, and a body that is not UTF-8 does not
  // stop the report being written.
  stub.crash_chats();
  const testing::Outcome failed = home.run({"coach", "eval", "--accelerated", "--json", "--model", "qwen2.5:3b"}, env);
  ASSERT_EQ(failed.code(), 0) << failed.err;
  const auto failures = nlohmann::json::parse(failed.out);
  EXPECT_EQ(failures["schema_valid"]["numerator"], 0);
  EXPECT_EQ(failures["samples"].size(), entries);
  EXPECT_EQ(failures["samples"][0]["schema_valid"], false);
  EXPECT_NE(failures["samples"][0]["error"].get<std::string>().find("crashed"), std::string::npos) << failed.out;

  stub.refuse_warming();
  const testing::Outcome cold = home.run({"coach", "eval", "--accelerated", "--model", "qwen2.5:3b"}, env);
  EXPECT_EQ(cold.code(), 1);
  EXPECT_EQ(cold.out, "");
  EXPECT_NE(cold.err.find("could not warm Ollama model qwen2.5:3b: "), std::string::npos) << cold.err;
}

}  // namespace coach_eval_test
}  // namespace orvane::cli_app
