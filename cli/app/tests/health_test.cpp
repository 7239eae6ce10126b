// `pellum health`: the text summary and the JSON document as tables of items, then the
// real binary in a temporary home with no sound server.
#include "commands/health.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "orvane/config/config.hpp"

namespace orvane::cli_app {
namespace health_test {

using health::HealthItem;
using testing::Home;
using testing::Outcome;

HealthItem ready(std::string label, bool optional = false) { return {std::move(label), "ready", "fine", optional}; }
HealthItem attention(std::string label) { return {std::move(label), "attention", "fix it", false}; }

TEST(HealthText, MarksAndSummary) {
  struct Case {
    std::string name;
    std::vector<HealthItem> items;
    std::string text;
  } cases[] = {
      {"all ready",
       {ready("A"), ready("B", true)},
       "  ✓ A\n    fine\n  ✓ B (optional)\n    fine\n\nAll systems ready.\n"},
      {"no items", {}, "\nAll systems ready.\n"},
      {"one attention: item singular, verb unchanged",
       {ready("A"), attention("B")},
       "  ✓ A\n    fine\n  ! B\n    fix it\n\n1 item need attention.\n"},
      {"two attention",
       {attention("A"), attention("B")},
       "  ! A\n    fix it\n  ! B\n    fix it\n\n2 items need attention.\n"},
      {"an unknown state is marked ? and not counted",
       {ready("A"), {"C", "checking", "hm", true}},
       "  ✓ A\n    fine\n  ? C (optional)\n    hm\n\n0 items need attention.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(health_text(c.items), c.text);
  }
}

TEST(HealthDocument, SortedKeysAndEngineCopiedToTheTop) {
  config::Config config;
  config.transcription.engine = "parakeet";
  config.transcription.model = "base";
  const auto at = base::timefmt::Clock::time_point{};
  for (const auto& items : {std::vector<HealthItem>{ready("A"), {"C", "checking", "hm", true}},
                            std::vector<HealthItem>{attention("A"), ready("B")}}) {
    const auto document = health_document(items, config, at);
    std::vector<std::string> keys;
    for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"command", "data", "effective_engine", "engine", "meta", "ok", "reason"}));
    const auto& data = document["data"];
    keys.clear();
    for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"all_ready", "attention_count", "effective_engine", "engine", "items",
                                              "model", "reason"}));
    const std::size_t attention_items = items[0].state == "attention" ? 1 : 0;
    EXPECT_EQ(data["attention_count"], attention_items);
    EXPECT_EQ(data["all_ready"], attention_items == 0);
    EXPECT_EQ(data["engine"], "parakeet");
    EXPECT_EQ(data["effective_engine"], "whisper");
    EXPECT_EQ(data["reason"], "whisper: configured engine unavailable");
    EXPECT_EQ(data["model"], "base");
    for (const char* key : {"engine", "effective_engine", "reason"}) EXPECT_EQ(document[key], data[key]) << key;
    EXPECT_EQ(document["command"], "pellum health");
    // Rows print their keys sorted, whatever order they were filled in.
    EXPECT_EQ(data["items"][0].dump(),
              nlohmann::ordered_json::parse(R"({"detail":")" + items[0].detail +
                                            R"(","label":"A","optional":false,"state":")" + items[0].state + R"("})")
                  .dump());
  }
}

TEST(HealthCommand, RealBinaryReportsElevenItems) {
  Home home;
  const auto meetings = home.meetings_folder();
  const std::map<std::string, std::string> env{{"SPDLOG_LEVEL", "off"},
                                               {"PULSE_SERVER", "unix:" + (home.root() / "none.sock").string()}};
  const Outcome json = home.run({"health", "--json"}, env);
  ASSERT_EQ(json.code(), 0) << json.err;
  const auto document = nlohmann::json::parse(json.out);
  const auto& items = document["data"]["items"];
  ASSERT_EQ(items.size(), 11u);
  EXPECT_EQ(items[0]["label"], "Speech model");
  EXPECT_EQ(items[4]["label"], "Microphone & audio input");
  EXPECT_EQ(items[4]["state"], "attention");  // no sound server
  EXPECT_EQ(items[9]["detail"], "Meetings are stored in " + meetings.string() + ".");
  EXPECT_EQ(document["data"]["all_ready"], false);
  EXPECT_EQ(document["engine"], "auto");
  EXPECT_EQ(document["effective_engine"], "whisper");
  EXPECT_EQ(document["reason"], "whisper: sherpa not compiled");

  // The exit status does not depend on the checks; the text goes to standard error.
  const Outcome text = home.run({"health"}, env);
  ASSERT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out, "");
  EXPECT_TRUE(text.err.starts_with("  ! Speech model\n    small is not installed yet.")) << text.err;
  EXPECT_NE(text.err.find("  ! Microphone & audio input\n"), std::string::npos);
  EXPECT_TRUE(text.err.ends_with(" items need attention.\n")) << text.err;
}

}  // namespace health_test
}  // namespace orvane::cli_app
