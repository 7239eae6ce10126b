// The settings pages' and the setup card's inputs: read from the page's argument
// values (types only), written back where a command answers with one, the checks the
// saving bodies make of the self-description and the coach settings, and the two rows
// that store what they are given.
#include "orvane/desktop_main/settings_inputs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "input_rows.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_main {
namespace {

using cli_setup::CliSetupRequest;
using cli_setup::CliSnoozeRequest;
using commands::AboutYou;
using commands::CoachSettingsInput;
using commands::ConditionsInput;
using commands::NoteSettings;

template <class T>
std::string outcome(std::string_view value) {
  const auto read = json::read_value<T>(nlohmann::json::parse(value));
  return read ? json::dump(json::write(*read)) : read.error().text();
}

TEST(SettingsInputs, ReadingEachRecord) {
  using Read = std::string (*)(std::string_view);
  struct Case {
    Read read;
    const char* value;
    const char* expected;  // the record written back, or the error
  };
  const Case cases[] = {
      {outcome<AboutYou>, R"({"company_description":"","company":"Orvane","role":"CTO","name":"Ana","x":1})",
       R"({"name":"Ana","role":"CTO","company":"Orvane","company_description":""})"},
      {outcome<AboutYou>, R"({"name":null,"role":"r","company":"c","company_description":"d"})",
       "invalid type: null, expected a string"},
      {outcome<AboutYou>, "{}", "missing field `name`"},
      {outcome<AboutYou>, R"({"name":"a","role":"r","company":"c"})", "missing field `company_description`"},
      {outcome<AboutYou>, R"(["a","r"])", "invalid length 2, expected struct AboutYou with 4 elements"},

      {outcome<CoachSettingsInput>,
       R"({"enabled":true,"meetingGoal":"","modelChoice":"x","armingBehavior":"y","criticalNotificationsOnly":false})",
       R"({"enabled":true,"meetingGoal":"","modelChoice":"x","armingBehavior":"y","criticalNotificationsOnly":false})"},
      {outcome<CoachSettingsInput>, "{}", "missing field `enabled`"},
      {outcome<CoachSettingsInput>,
       R"({"enabled":true,"meetingGoal":"g","modelChoice":"cloud","armingBehavior":"off"})",
       "missing field `criticalNotificationsOnly`"},
      {outcome<CoachSettingsInput>, R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},

      {outcome<NoteSettings>, R"({"newNoteRecords":false})", R"({"newNoteRecords":false})"},
      {outcome<NoteSettings>, "{}", "missing field `newNoteRecords`"},
      {outcome<NoteSettings>, "[]", "invalid length 0, expected struct NoteSettings with 1 element"},
      {outcome<NoteSettings>, "null", "invalid type: null, expected struct NoteSettings"},

      {outcome<ConditionsInput>,
       R"({"only_meetings":true,"min_duration_secs":0,"calendar_only":false,"match_any":[],"send_restricted":true})",
       R"({"only_meetings":true,"min_duration_secs":0,"calendar_only":false,"match_any":[],"send_restricted":true})"},
      {outcome<ConditionsInput>,
       R"({"only_meetings":true,"min_duration_secs":60,"calendar_only":false,"match_any":["q4",3],)"
       R"("send_restricted":true})",
       "invalid type: integer `3`, expected a string"},
      {outcome<ConditionsInput>, R"({"min_duration_secs":-5})", "invalid value: integer `-5`, expected u64"},
      {outcome<ConditionsInput>, "{}", "missing field `only_meetings`"},
      {outcome<ConditionsInput>,
       R"({"only_meetings":true,"min_duration_secs":1,"calendar_only":false,"match_any":[]})",
       "missing field `send_restricted`"},

      {outcome<CliSetupRequest>, "{}", R"({"bundle_root":null})"},
      {outcome<CliSetupRequest>, R"({"bundle_root":null})", R"({"bundle_root":null})"},
      {outcome<CliSetupRequest>, R"({"bundle_root":"/opt/Pellum"})", R"({"bundle_root":"/opt/Pellum"})"},
      {outcome<CliSetupRequest>, "null", "invalid type: null, expected struct CliSetupRequest"},

      {outcome<CliSnoozeRequest>, R"({"days":0})", R"({"days":0})"},
      {outcome<CliSnoozeRequest>, R"({"days":4294967295})", R"({"days":4294967295})"},
      {outcome<CliSnoozeRequest>, R"({"days":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {outcome<CliSnoozeRequest>, R"({"days":7.0})", "invalid type: floating point `7.0`, expected u32"},
      {outcome<CliSnoozeRequest>, R"({"days":-1})", "invalid value: integer `-1`, expected u32"},
      {outcome<CliSnoozeRequest>, "{}", "missing field `days`"},
  };
  for (const auto& [read, value, expected] : cases) EXPECT_EQ(read(value), expected) << value;
}

TEST(SettingsInputs, AFaultyArgumentIsNamedWithItsCommand) {
  const desktop_dispatch::Managed managed;
  const desktop_dispatch::Payload payload = nlohmann::json::parse(R"({"request":null})");
  const desktop_dispatch::Invoke invoke{"cmd_cli_setup_run", payload, "main", managed};
  const auto read = desktop_dispatch::key<CliSetupRequest>("request").read(invoke);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(),
            "invalid args `request` for command `cmd_cli_setup_run`: invalid type: null, expected struct "
            "CliSetupRequest");
}

TEST(SettingsInputs, TheCoachsChoicesAreCheckedInTheBodysOrder) {
  const std::string goal_500(500, 'g');
  struct Case {
    CoachSettingsInput input;
    bool cloud_configured;
    const char* expected;
  };
  const Case cases[] = {
      {{true, goal_500, "cloud", "automatic", false}, true, "ok"},
      {{false, "", "on-device", "ask-each-meeting", true}, false, "ok"},
      {{true, "", "on-device", "off", false}, false, "ok"},
      {{true, goal_500 + "g", "x", "x", false}, true, "Keep the meeting goal under 500 characters."},
      {{true, "", "x", "Off", false}, true, "Choose when Coach should start from the options shown."},
      {{true, "", "local", "off", false}, true, "Choose an AI model from the options shown."},
      {{true, "", "cloud", "automatic", false}, false, "Cloud is not configured for Coach on this computer."},
  };
  for (const auto& [input, cloud_configured, expected] : cases) {
    const auto checked = commands::check_coach_settings(input, cloud_configured);
    EXPECT_EQ(checked ? "ok" : checked.error().text(), expected) << input.model_choice << " " << input.arming_behavior;
  }
}

namespace fs = std::filesystem;

// The binder's rows alone, over a settings file of the test's own.
struct SettingsInputRows : ::testing::Test {
  test_support::TempDir dir;
  fs::path config = dir / "config.toml";
  desktop_state::test::InputRows rows;

  SettingsInputRows() {
    commands::bind_settings_input_rows(rows.rows, {std::make_shared<const desktop_state::Settings>(config)});
    rows.start();
  }

  std::string call(std::string name, std::string_view payload) { return rows.call(std::move(name), payload); }
  void write(std::string_view text) { std::ofstream(config, std::ios::binary) << text; }
};

TEST_F(SettingsInputRows, TheSelfDescriptionIsWhatTheSettingsHold) {
  EXPECT_EQ(call("cmd_get_about_you", "{}"), R"(ok {"name":"","role":"","company":"","company_description":""})");
  write("[identity]\nname = \"Ana\"\n[about_you]\nrole = \"CTO\"\ncompany = \"Orvane\"\n");
  EXPECT_EQ(call("cmd_get_about_you", "null"),
            R"(ok {"name":"Ana","role":"CTO","company":"Orvane","company_description":""})");
}

}  // namespace
}  // namespace orvane::desktop_main
