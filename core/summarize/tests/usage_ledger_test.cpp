#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "orvane/summarize/usage_ledger.hpp"
#include "summary_env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::summarize::summary_usage {
namespace {

class UsageLedger : public ::testing::Test {
 protected:
  void SetUp() override { env.point_providers_at("https://stub.test"); }
  std::string base(std::string_view provider) const { return "https://stub.test/" + std::string(provider) + "/"; }
  test_support::SummaryEnv env;
};

TEST_F(UsageLedger, RecordsFromAnswers) {
  struct Case {
    const char* name;
    std::string url;
    nlohmann::json request;
    nlohmann::json answer;
    std::string provider;
    std::optional<std::uint64_t> in, out;
    std::optional<double> cost;
    std::string source;
    std::string model;
  };
  const nlohmann::json m = {{"model", "gpt-4o-mini"}};
  const Case cases[] = {
      {"openrouter with cost", base("openrouter") + "api/v1/chat/completions", m,
       {{"usage", {{"prompt_tokens", 1200}, {"completion_tokens", 300}, {"cost", 0.0021}}}}, "openrouter", 1200, 300,
       0.0021, "reported", "gpt-4o-mini"},
      {"openrouter without cost", base("openrouter") + "x", m, {{"usage", {{"prompt_tokens", 1}}}}, "openrouter", 1,
       std::nullopt, std::nullopt, "unavailable", "gpt-4o-mini"},
      {"anthropic ignores cost", base("anthropic") + "v1/messages", m,
       {{"usage", {{"input_tokens", 10}, {"output_tokens", 20}, {"cost", 1.0}}}}, "anthropic", 10, 20, std::nullopt,
       "unavailable", "gpt-4o-mini"},
      {"ollama generate", "http://localhost:11434/api/generate", {{"model", "llama3.2"}},
       {{"prompt_eval_count", 5}, {"eval_count", 6}}, "ollama", 5, 6, std::nullopt, "local", "llama3.2"},
      {"local compatible path", "http://localhost:11434/v1/chat/completions", {{"model", "llama 3.2 \u00e9"}},
       nlohmann::json::object(), "openai-compatible", std::nullopt, std::nullopt, std::nullopt, "unavailable",
       "llama3.2"},
      {"no model", base("openai") + "v1/chat/completions", nlohmann::json::object(),
       {{"usage", {{"prompt_tokens", -1}}}}, "openai", std::nullopt, std::nullopt, std::nullopt, "unavailable",
       "unknown"},
      {"mistral", base("mistral") + "v1/chat/completions", m, nlohmann::json::object(), "mistral", std::nullopt,
       std::nullopt, std::nullopt, "unavailable", "gpt-4o-mini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UsageRecord r = usage_from_response(c.url, c.request, c.answer);
    EXPECT_EQ(r.operation, "summary");
    EXPECT_EQ(r.provider, c.provider);
    EXPECT_EQ(r.model, c.model);
    EXPECT_EQ(r.input_tokens, c.in);
    EXPECT_EQ(r.output_tokens, c.out);
    EXPECT_EQ(r.cost_usd, c.cost);
    EXPECT_EQ(r.cost_source, c.source);
    EXPECT_TRUE(r.timestamp.ends_with("+00:00")) << r.timestamp;
  }
}

TEST_F(UsageLedger, AppendsOwnerOnlyLinesAndReports) {
  for (int i = 0; i < 35; ++i) {
    record_summary_usage(base("openai") + "v1/chat/completions", {{"model", "m" + std::to_string(i % 2)}},
                         {{"usage", {{"prompt_tokens", 10}, {"completion_tokens", 1}}}});
  }
  record_dictation_usage("http://localhost:11434/api/generate", {{"model", "llama"}}, {{"eval_count", 3}});
  struct stat st {};
  ASSERT_EQ(::stat(env.ledger().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    std::ofstream out(env.ledger(), std::ios::app);
    out << R"({"timestamp":"t","provider":"openrouter","model":"r","cost_usd":0.5,"cost_source":"reported"})" << "\n";
    out << R"({"timestamp":"t","provider":"p","model":"m"})" << "\n";  // no cost_source: skipped
  }
  const auto r = report();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->requests, 37u);
  EXPECT_EQ(r->latest.size(), 30u);
  EXPECT_EQ(r->latest[0].provider, "openrouter");
  EXPECT_EQ(r->latest[0].operation, "summary");  // a line without operation reads as summary
  EXPECT_EQ(r->latest[1].operation, "dictation");
  EXPECT_EQ(r->local_requests, 1u);
  EXPECT_EQ(r->unknown_cost_requests, 35u);
  EXPECT_EQ(r->reported_cost_usd, 0.5);
  ASSERT_EQ(r->groups.size(), 4u);
  EXPECT_EQ(r->groups[0].operation, "dictation");
  EXPECT_EQ(r->groups[1].model, "m0");
  EXPECT_EQ(r->groups[1].requests, 18u);
  EXPECT_EQ(r->groups[1].input_tokens, 180u);
  EXPECT_FALSE(r->tracking_full);
  const nlohmann::ordered_json j = to_json(*r);
  EXPECT_EQ(j.begin().key(), "scope");
  EXPECT_EQ(j["groups"][0]["reported_cost_usd"], nullptr);
}

TEST_F(UsageLedger, SizeLimitsAndLinks) {
  std::filesystem::create_directories(env.ledger().parent_path());
  {
    std::ofstream out(env.ledger());
    out << std::string(append_limit - 1, ' ') << "\n";
  }
  record_summary_usage(base("openai"), {{"model", "m"}}, {});
  EXPECT_EQ(std::filesystem::file_size(env.ledger()), append_limit);
  auto r = report();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->tracking_full);
  EXPECT_TRUE(r->tracking_notice.starts_with("Tracking is full: new requests are not being recorded. Totals cover"));

  std::filesystem::resize_file(env.ledger(), report_limit + 1);
  r = report();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Usage log exceeds size limit");

  std::filesystem::remove(env.ledger());
  const auto target = env.home() / "elsewhere.jsonl";
  std::ofstream(target).put('\n');
  std::filesystem::create_symlink(target, env.ledger());
  record_summary_usage(base("openai"), {{"model", "m"}}, {});
  EXPECT_EQ(std::filesystem::file_size(target), 1u);  // not followed
  EXPECT_FALSE(report().has_value());
}

TEST_F(UsageLedger, AShortWriteLeavesNoTornLine) {
  std::filesystem::create_directories(env.ledger().parent_path());
  test_support::write_text(env.ledger(), "{\"timestamp\":\"t\",\"provider\":\"p\",\"model\":\"m\",\"cost_source\":\"local\"}\n");
  const auto before = std::filesystem::file_size(env.ledger());
  // A file size limit a few bytes past the end makes the record's one write come up short.
  test_support::ForkedChild child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(before + 10), static_cast<rlim_t>(before + 10)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    UsageRecord entry = usage_from_response(base("openai"), {{"model", "m"}}, {});
    return append_record(env.ledger(), entry) ? 1 : 0;
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(std::filesystem::file_size(env.ledger()), before);
  EXPECT_EQ(report()->requests, 1u);
}

TEST_F(UsageLedger, MissingFileIsAnEmptyReport) {
  const auto r = report();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->requests, 0u);
  EXPECT_EQ(r->reported_cost_usd, std::nullopt);
  EXPECT_EQ(r->scope.substr(0, 28), "Locally logged Pellum summar");
}

}  // namespace
}  // namespace orvane::summarize::summary_usage
