// `pellum schema` and `pellum capabilities` run as the real program: the schema against
// its golden file, byte for byte and the same on every run whatever the settings; the
// capabilities' flags, their order and the two that depend on sealed private audio.
// PELLUM_REWRITE_GOLDEN=1 writes the golden file afresh (then review the difference).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

const fs::path schema_golden = fs::path(PELLUM_SOURCE_DIR) / "cli/app/tests/golden/schema/frontmatter.schema.json";

TEST(SchemaCommand, PrintsTheGoldenDocumentOnEveryRunWhateverTheSettings) {
  Home home;
  const Outcome first = home.run({"schema"});
  ASSERT_EQ(first.code(), 0) << first.err;
  EXPECT_EQ(first.err, "");
  if (std::getenv("PELLUM_REWRITE_GOLDEN") != nullptr) {
    fs::create_directories(schema_golden.parent_path());
    std::ofstream(schema_golden, std::ios::binary) << first.out;
  }
  EXPECT_EQ(first.out, testing::slurp(schema_golden));

  // A settings file no command would load, a meeting in the folder: neither is read.
  home.write_config("output_dir = [not toml\n");
  fs::create_directories(home.root() / "meetings");
  std::ofstream(home.root() / "meetings" / "2026-01-01-x.md") << "---\ntitle: x\n---\n";
  const Outcome second = home.run({"schema"});
  ASSERT_EQ(second.code(), 0) << second.err;
  EXPECT_EQ(second.out, first.out);
}

TEST(SchemaCommand, TheDocumentHoldsItsDefinitionsAndEveryReferenceResolves) {
  Home home;
  const Outcome printed = home.run({"schema"});
  ASSERT_EQ(printed.code(), 0) << printed.err;
  const auto doc = nlohmann::json::parse(printed.out);
  std::set<std::string> defs;
  for (const auto& [name, _] : doc.at("$defs").items()) defs.insert(name);
  EXPECT_EQ(defs, (std::set<std::string>{
                      "ActionItem", "AttributionSource", "CalendarAssociation", "CapturePolicy", "CaptureSource",
                      "CaptureWarning", "Confidence", "ConsentBasis", "ContentType", "DebriefStatus", "Decision",
                      "DiagnosticConfidence", "DiarizationPath", "EntityLinks", "EntityRef", "FailureKind",
                      "Intent", "IntentKind", "NameCorrection", "OutputStatus", "ProcessingWarning",
                      "RecordingHealth", "Sensitivity", "SpeakerAttribution", "SpeakerMappingHealth",
                      "SummarizationHealth", "Visibility"}));
  EXPECT_EQ(doc.at("properties").size(), 39u);
  EXPECT_EQ(doc.at("required"), nlohmann::json::parse(R"(["title","type","date"])"));

  // Every "$ref" names a definition and stands alone; no description ends a line early.
  std::size_t refs = 0;
  auto walk = [&](auto&& self, const nlohmann::json& node) -> void {
    if (node.is_object()) {
      if (auto ref = node.find("$ref"); ref != node.end()) {
        ++refs;
        EXPECT_EQ(node.size(), 1u) << node.dump();
        const std::string target = ref->get<std::string>();
        ASSERT_TRUE(target.starts_with("#/$defs/")) << target;
        EXPECT_TRUE(defs.contains(target.substr(8))) << target;
      }
      if (auto d = node.find("description"); d != node.end() && d->is_string()) {
        EXPECT_FALSE(d->get<std::string>().ends_with('\n')) << d->get<std::string>();
      }
      for (const auto& [_, child] : node.items()) self(self, child);
    } else if (node.is_array()) {
      for (const auto& child : node) self(self, child);
    }
  };
  walk(walk, doc);
  EXPECT_GT(refs, 27u);
  // Text kept as written: the em dash as UTF-8, line breaks escaped.
  EXPECT_NE(printed.out.find("\"high\\\" | \\\"medium\\\" | \\\"low\\\" \xE2\x80\x94 the decision's weight"),
            std::string::npos);
}

TEST(CapabilitiesCommand, JsonListsTheFortyFiveFlagsInByteOrder) {
  Home home;
  const Outcome printed = home.run({"capabilities", "--json"});
  ASSERT_EQ(printed.code(), 0) << printed.err;
  const auto report = nlohmann::ordered_json::parse(printed.out);
  std::vector<std::string> keys;
  for (const auto& [key, _] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "api_version", "features"}));
  EXPECT_EQ(report.at("version"), "0.30.6");
  EXPECT_EQ(report.at("api_version"), 1);
  const auto& features = report.at("features");
  ASSERT_EQ(features.size(), 45u);
  std::vector<std::string> names;
  std::size_t on = 0;
  for (const auto& [name, value] : features.items()) {
    names.push_back(name);
    on += value.get<bool>();
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "activity_summary");
  EXPECT_EQ(names.back(), "track_commitments");
  EXPECT_EQ(on, 39u);  // 37 always, and both run-time flags on a machine with sealed audio
  for (const auto* name : {"noise_reduction", "parakeet", "parakeet_compiled", "parakeet_transport_supported",
                           "qmd_collection_status", "register_qmd_collection"})
    EXPECT_EQ(features.at(name), false) << name;
  EXPECT_EQ(features.at("process_audio"), true);
  EXPECT_EQ(features.at("parakeet_runtime_available"), true);
  EXPECT_TRUE(printed.out.ends_with("}\n"));
  EXPECT_NE(printed.out.find("\n  \"features\": {\n    \"activity_summary\": true,"), std::string::npos);
}

TEST(CapabilitiesCommand, WithoutSealedAudioOnlyTheTwoRunTimeFlagsTurnOff) {
  Home home;
  const Outcome sealed = home.run({"capabilities", "--json"});
  const Outcome unsealed = home.run({"capabilities", "--json"}, {{"TMPDIR", (home.root() / "no-such-dir").string()}});
  ASSERT_EQ(unsealed.code(), 0) << unsealed.err;
  auto expected = nlohmann::ordered_json::parse(sealed.out);
  expected["features"]["process_audio"] = false;
  expected["features"]["parakeet_runtime_available"] = false;
  EXPECT_EQ(nlohmann::ordered_json::parse(unsealed.out), expected);
}

TEST(CapabilitiesCommand, TextFormListsEveryFlagAsYesOrNo) {
  Home home;
  const Outcome printed = home.run({"capabilities"});
  ASSERT_EQ(printed.code(), 0) << printed.err;
  EXPECT_TRUE(printed.out.starts_with("Pellum CLI capabilities\n  version: 0.30.6\n  api_version: 1\n  features:\n"
                                      "    activity_summary: yes\n"))
      << printed.out;
  EXPECT_NE(printed.out.find("\n    parakeet: no\n"), std::string::npos);
  EXPECT_NE(printed.out.find("\n    diarize: yes\n"), std::string::npos);
  EXPECT_TRUE(printed.out.ends_with("\n    track_commitments: yes\n"));
  EXPECT_EQ(std::count(printed.out.begin(), printed.out.end(), '\n'), 4 + 45);
}

}  // namespace
}  // namespace orvane::cli_app
