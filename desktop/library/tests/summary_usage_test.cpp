// The summary usage reply: the report of a small ledger as exact text (key order, null
// for absent counts and costs), the full ledger's flag and notice, every unreadable
// ledger answered with the one text, and the row answering through the dispatcher.
#include "orvane/desktop_library/summary_usage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/summarize/usage_ledger.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::summary_providers {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using summarize::summary_usage::UsageRecord;

constexpr std::string_view scope =
    "Locally logged Pellum summary, title, speaker and dictation polishing requests only; not provider-wide "
    "billing. Up to 4 MiB; recording stops when full. Local hardware costs excluded.";
constexpr std::string_view notice =
    "Totals cover successfully recorded Pellum requests only. Storage failures, concurrent writes or invalid log "
    "entries can omit requests. This is not a complete provider invoice.";

void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

const dd::Answer unreadable{false, R"("Could not read local summary usage history.")"};

struct SummaryUsage : ::testing::Test {
  test_support::TempDir dir;
  fs::path ledger = dir / "summary-usage.jsonl";
};

TEST_F(SummaryUsage, TheReportOfASmallLedgerAsExactText) {
  write(ledger,
        R"({"operation":"summary","timestamp":"2026-03-01T10:00:00Z","provider":"openrouter","model":"m1","input_tokens":100,"output_tokens":null,"cost_usd":0.25,"cost_source":"reported"})"
        "\n"
        R"({"operation":"summary","timestamp":"2026-03-01T11:00:00Z","provider":"openrouter","model":"m1","input_tokens":18446744073709551615,"output_tokens":null,"cost_usd":null,"cost_source":"unavailable"})"
        "\n"
        R"({"operation":"dictation","timestamp":"2026-03-01T12:00:00Z","provider":"ollama","model":"llama3.2","input_tokens":null,"output_tokens":null,"cost_usd":null,"cost_source":"local"})"
        "\n");
  const std::string head = R"({"scope":")" + std::string(scope) + R"(","tracking_full":false,"tracking_notice":")" +
                           std::string(notice) + R"(",)";
  EXPECT_EQ(summary_usage_reply(ledger).json,
            head +
                R"("requests":3,"reported_cost_usd":0.25,"unknown_cost_requests":1,"local_requests":1,"groups":[)"
                R"({"operation":"dictation","provider":"ollama","model":"llama3.2","requests":1,"input_tokens":null,)"
                R"("output_tokens":null,"reported_cost_usd":null,"unknown_cost_requests":0,"local_requests":1},)"
                R"({"operation":"summary","provider":"openrouter","model":"m1","requests":2,)"
                R"("input_tokens":18446744073709551615,"output_tokens":null,"reported_cost_usd":0.25,)"
                R"("unknown_cost_requests":1,"local_requests":0}],"latest":[)"
                R"({"operation":"dictation","timestamp":"2026-03-01T12:00:00Z","provider":"ollama","model":"llama3.2",)"
                R"("input_tokens":null,"output_tokens":null,"cost_usd":null,"cost_source":"local"},)"
                R"({"operation":"summary","timestamp":"2026-03-01T11:00:00Z","provider":"openrouter","model":"m1",)"
                R"("input_tokens":18446744073709551615,"output_tokens":null,"cost_usd":null,"cost_source":"unavailable"},)"
                R"({"operation":"summary","timestamp":"2026-03-01T10:00:00Z","provider":"openrouter","model":"m1",)"
                R"("input_tokens":100,"output_tokens":null,"cost_usd":0.25,"cost_source":"reported"}]})");
  EXPECT_TRUE(summary_usage_reply(ledger).ok);

  // No ledger yet: an empty report, its cost null.
  EXPECT_EQ(summary_usage_reply(dir / "none.jsonl").json,
            head + R"("requests":0,"reported_cost_usd":null,"unknown_cost_requests":0,"local_requests":0,)"
                   R"("groups":[],"latest":[]})");
}

TEST_F(SummaryUsage, AnAmountThatIsNotFiniteIsWrittenAsNull) {
  summarize::summary_usage::UsageReport report;
  report.reported_cost_usd = std::numeric_limits<double>::infinity();
  report.groups.push_back({"summary", "p", "m", 1, 5, {}, std::nan(""), 0, 0});
  report.latest.push_back(UsageRecord{"summary", "t", "p", "m", {}, 7, std::nan(""), "reported"});
  EXPECT_EQ(dd::answer_record(summarize::summary_usage::to_json(report)).json,
            R"({"scope":"","tracking_full":false,"tracking_notice":"","requests":0,"reported_cost_usd":null,)"
            R"("unknown_cost_requests":0,"local_requests":0,"groups":[{"operation":"summary","provider":"p",)"
            R"("model":"m","requests":1,"input_tokens":5,"output_tokens":null,"reported_cost_usd":null,)"
            R"("unknown_cost_requests":0,"local_requests":0}],"latest":[{"operation":"summary","timestamp":"t",)"
            R"("provider":"p","model":"m","input_tokens":null,"output_tokens":7,"cost_usd":null,)"
            R"("cost_source":"reported"}]})");
}

TEST_F(SummaryUsage, AFullLedgerSaysSoAndAnUnreadableOneGivesTheOneText) {
  const std::string line =
      R"({"operation":"summary","timestamp":"t","provider":"p","model":"m","input_tokens":1,"output_tokens":1,"cost_usd":null,"cost_source":"unavailable"})"
      "\n";
  std::string full;
  while (full.size() < summarize::summary_usage::append_limit) full += line;
  write(ledger, full);
  const auto answer = nlohmann::json::parse(summary_usage_reply(ledger).json);
  EXPECT_EQ(answer["tracking_full"], true);
  EXPECT_EQ(answer["tracking_notice"], "Tracking is full: new requests are not being recorded. " + std::string(notice));
  EXPECT_EQ(answer["latest"].size(), 30u);

  // Over 4 MiB, a sum past the largest number, a folder in the ledger's place.
  write(ledger, full + std::string(summarize::summary_usage::report_limit - full.size() + 1, '\n'));
  EXPECT_EQ(summary_usage_reply(ledger), unreadable);
  write(ledger,
        R"({"operation":"summary","timestamp":"t","provider":"p","model":"m","input_tokens":null,"output_tokens":null,"cost_usd":1e308,"cost_source":"reported"})"
        "\n"
        R"({"operation":"summary","timestamp":"t","provider":"p","model":"m","input_tokens":null,"output_tokens":null,"cost_usd":1e308,"cost_source":"reported"})"
        "\n");
  EXPECT_EQ(summary_usage_reply(ledger), unreadable);
  fs::remove(ledger);
  fs::create_directory(ledger);
  EXPECT_EQ(summary_usage_reply(ledger), unreadable);
}

TEST_F(SummaryUsage, TheRowReadsTheLedgerBesideTheSettingsFile) {
  const test_support::ScopedEnv config("ORVANE_CONFIG_PATH", (dir / "config.toml").string());
  write(ledger,
        R"({"operation":"summary","timestamp":"t","provider":"p","model":"m","input_tokens":null,"output_tokens":null,"cost_usd":null,"cost_source":"local"})"
        "\n");
  dd::Rows rows;
  bind_summary_usage_row(rows);
  dd::Managed managed;
  const auto grants = dd::Grants::parse(R"({"main":{"pages":["index.html"],"commands":["cmd_summary_usage"]}})");
  ASSERT_TRUE(grants) << grants.error().text();
  desktop_test_support::FakeInvoke invoke(rows, *grants, managed);
  const dd::Answer answer = invoke.answer("cmd_summary_usage", nlohmann::json::object());
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(nlohmann::json::parse(answer.json)["local_requests"], 1);
  // No arguments are read: whatever the page sends.
  EXPECT_TRUE(invoke.answer("cmd_summary_usage", nlohmann::json::array()).ok);
}

}  // namespace
}  // namespace orvane::desktop_library::summary_providers
