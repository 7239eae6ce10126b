// The records the program prints for neighbouring commands: capture warnings in JSON and
// YAML side by side, and the automation run record.
#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/automation_records.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/json_forms.hpp"

namespace orvane {
namespace {

std::vector<std::string> keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [key, value] : j.items()) out.push_back(key);
  return out;
}

base::timefmt::DateTime at(const char* text) { return *base::timefmt::parse_rfc3339(text); }

TEST(NeighbourRecords, CaptureWarningOtherKindAndBackendSource) {
  const note::markdown::CaptureWarning warning{note::markdown::FailureKind::other("tap-lost"), note::markdown::CaptureSource::Backend,
                                         "m", note::markdown::DiagnosticConfidence::High};
  const auto j = json::write(warning);
  EXPECT_EQ(json::dump(j["kind"]), R"({"other":{"code":"tap-lost"}})");
  EXPECT_EQ(j["source"], "backend");
  auto first = keys(j);
  first.resize(3);
  EXPECT_EQ(first, (std::vector<std::string>{"kind", "source", "message"}));
  auto yaml = note::markdown::yaml::emit(note::markdown::yaml::write_record(warning));
  ASSERT_TRUE(yaml);
  EXPECT_EQ(yaml->rfind("kind: !other\n  code: tap-lost\nsource: backend\nmessage: m\n", 0), 0u) << *yaml;
}

TEST(NeighbourRecords, IntentWithoutWhoOrDueDateHasThreeKeys) {
  const note::markdown::Intent intent{note::markdown::IntentKind::Commitment, "ship", std::nullopt, "open", std::nullopt};
  EXPECT_EQ(json::dump(json::write(intent)), R"({"kind":"commitment","what":"ship","status":"open"})");
}

TEST(NeighbourRecords, AutomationRunWithoutDeliveryKeepsBothNulls) {
  note::automations::AutomationRunRecord run;
  run.kind = "weekly-summary";
  run.output_path = "/n/weekly.md";
  run.generated_at = at("2026-03-06T17:00:00-08:00");
  EXPECT_EQ(json::dump(note::automations::to_json(run)),
            R"({"kind":"weekly-summary","status":"ok","output_path":"/n/weekly.md","delivery_target":null,)"
            R"("delivery_payload_path":null,"generated_at":"2026-03-06T17:00:00-08:00"})");
  run.delivery_target = "slack";
  EXPECT_EQ(note::automations::to_json(run)["delivery_target"], "slack");
}

}  // namespace
}  // namespace orvane
