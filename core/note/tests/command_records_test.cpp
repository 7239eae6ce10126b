#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/command_records.hpp"

namespace orvane::note::markdown {
namespace {

std::string compact(const json::Json& j) { return json::dump(j); }

TEST(CommandRecords, SmallRecordsKeepTheirMemberOrder) {
  EXPECT_EQ(compact(json::write(TimeWindow{"2026-03-01", "2026-03-08"})),
            R"({"start":"2026-03-01","end":"2026-03-08"})");
  EXPECT_EQ(compact(json::write(NamedPath{"index", "/tmp/index.db"})), R"({"name":"index","path":"/tmp/index.db"})");
  EXPECT_EQ(compact(json::write(NamedPath{"vault", std::nullopt})), R"({"name":"vault","path":null})");
  EXPECT_EQ(compact(json::write(Ratio{3, 4, 0.75})), R"({"numerator":3,"denominator":4,"rate":0.75})");
}

TEST(CommandRecords, CleanupReportCarriesPlanThenOutcome) {
  CleanupReport report;
  report.plan.output_dir = "/notes";
  report.applied = true;
  report.removed = {"/notes/a.wav"};
  report.errors = {{"/notes/b.wav", "Permission denied"}};
  const auto j = to_json(report);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"plan", "applied", "removed", "errors"}));
  EXPECT_EQ(j["plan"]["output_dir"], "/notes");
  EXPECT_EQ(compact(j["removed"]), R"(["/notes/a.wav"])");
  EXPECT_EQ(compact(j["errors"]), R"([{"path":"/notes/b.wav","error":"Permission denied"}])");
}

TEST(CommandRecords, SpeakerAttributionSourcesTravelAsWritten) {
  for (const std::string source : {"deterministic", "ui-active-speaker", "calendar"}) {
    const std::string text =
        R"({"speaker_label":"SPEAKER_1","name":"Ana","confidence":"medium","source":")" + source + R"("})";
    auto read = json::read<SpeakerAttribution>(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->source, source);
    EXPECT_EQ(read->confidence, AttributionConfidence::Medium);
    EXPECT_EQ(compact(json::write(*read)), text);
  }
  auto number = json::read<SpeakerAttribution>(
      R"({"speaker_label":"SPEAKER_1","name":"Ana","confidence":"high","source":3})");
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().text().find("data did not match any variant of untagged enum AttributionSource"),
            std::string::npos)
      << number.error().text();
}

TEST(CommandRecords, SpeakerMapsCompareInOrder) {
  const SpeakerAttribution ana{"SPEAKER_0", "Ana", AttributionConfidence::High, "manual"};
  const SpeakerAttribution ben{"SPEAKER_1", "Ben", AttributionConfidence::Low, "calendar"};
  EXPECT_EQ((std::vector{ana, ben}), (std::vector{ana, ben}));
  EXPECT_NE((std::vector{ana, ben}), (std::vector{ben, ana}));
  SpeakerAttribution other_source = ben;
  other_source.source = "Calendar";
  EXPECT_NE((std::vector{ana, ben}), (std::vector{ana, other_source}));
}

}  // namespace
}  // namespace orvane::note::markdown
