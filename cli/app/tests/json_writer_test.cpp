// The one JSON writer of the program: the envelope's time stamp, generic objects in
// key order at every depth, compact lines, and text that is not UTF-8.
#include <gtest/gtest.h>

#include <chrono>

#include "app/output.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

using namespace std::chrono;

TEST(JsonWriter, GeneratedAtShowsOnlyTheFractionItHas) {
  orvane::test_support::ScopedTz utc("UTC0");
  const auto whole = base::timefmt::Clock::time_point(seconds(1773756309));  // 2026-03-17T14:05:09Z
  struct Case {
    base::timefmt::Clock::duration after;
    std::string text;
  } cases[] = {
      {{}, "2026-03-17T14:05:09+00:00"},
      {milliseconds(120), "2026-03-17T14:05:09.120+00:00"},
      {microseconds(123456), "2026-03-17T14:05:09.123456+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_envelope_at("transcribe", nullptr, whole + c.after)["meta"]["generatedAt"], c.text);
  orvane::test_support::ScopedTz east("<+0130>-1:30");
  EXPECT_EQ(json_envelope_at("transcribe", nullptr, whole)["meta"]["generatedAt"], "2026-03-17T15:35:09+01:30");
}

TEST(JsonWriter, GenericObjectsSortByKeyAtEveryDepth) {
  nlohmann::ordered_json data;
  data["stage"] = "resolve";
  data["applied"] = false;
  data["error"] = "no meeting found";
  auto envelope = json_envelope("resummarize", generic_json(data));
  envelope["ok"] = false;
  EXPECT_EQ(envelope["data"].dump(), R"({"applied":false,"error":"no meeting found","stage":"resolve"})");
  EXPECT_EQ(envelope.begin().key(), "ok");  // the envelope itself is a typed record

  envelope["items"] = nlohmann::ordered_json::array({{{"z", 1}, {"a", 2}}});
  const auto generic = generic_json(envelope);
  std::vector<std::string> keys;
  for (auto it = generic.begin(); it != generic.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"command", "data", "items", "meta", "ok"}));
  EXPECT_EQ(generic["meta"].begin().key(), "generatedAt");
  EXPECT_EQ(generic["items"][0].dump(), R"({"a":2,"z":1})");
}

TEST(JsonWriter, TextThatIsNotUtf8IsReplacedNotFatal) {
  // Standard output is this test's; the value goes there after a newline of its own.
  const auto written = out_json_line({{"title", std::string("caf\xe9")}});
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace orvane::cli_app
