// The settings pages' and the setup card's inputs: read from the page's argument
// values (types only), written back where a command answers with one, the checks the
// saving bodies make of the self-description and the coach settings, and the two rows
// that store what they are given.
#include "orvane/desktop/settings_inputs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "input_rows.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop {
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

TEST(SettingsInputs, TheSelfDescriptionsLengthsAreCountedInCharacters) {
  const std::string e_acute = "\xc3\xa9";
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::pair<AboutYou, std::string> cases[] = {
      // 80 two-byte characters are 160 bytes and still fit.
      {{repeat(e_acute, 80), repeat("r", 80), repeat("c", 80), repeat("d", 600)}, "ok"},
      {{repeat("n", 81), "", "", ""}, "Your name must be 80 characters or fewer."},
      {{"", repeat(e_acute, 81), "", ""}, "Your role must be 80 characters or fewer."},
      {{"", "", repeat("c", 81), repeat("d", 601)}, "Your company must be 80 characters or fewer."},
      {{"", "", "", repeat("d", 601)}, "The company description must be 600 characters or fewer."},
  };
  for (const auto& [about, expected] : cases) {
    const auto checked = commands::check_about_you(about);
    EXPECT_EQ(checked ? "ok" : checked.error(), expected) << about.name << about.role;
  }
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
    EXPECT_EQ(checked ? "ok" : checked.error(), expected) << input.model_choice << " " << input.arming_behavior;
  }
}

namespace fs = std::filesystem;

// The binder's rows alone, over a settings file of the test's own.
struct SettingsInputRows : ::testing::Test {
  test_support::TempDir dir;
  fs::path config = dir / "config.toml";
  test::InputRows rows;

  SettingsInputRows() {
    commands::bind_settings_input_rows(rows.rows, {[this] { return config; }});
    rows.start();
  }

  std::string call(std::string name, std::string_view payload) { return rows.call(std::move(name), payload); }
  void write(std::string_view text) { std::ofstream(config, std::ios::binary) << text; }
  std::string on_disk() { return base::util::read_file(config).value_or("<missing>"); }
};

TEST_F(SettingsInputRows, EachRowStoresItsRecordAndARefusalStoresNothing) {
  const std::string conditions =
      R"({"conditions":{"only_meetings":false,"min_duration_secs":300,"calendar_only":true,"match_any":["q4"],)"
      R"("send_restricted":true}})";
  struct Refused {
    const char* name;
    const char* payload;
    const char* answer;
  };
  const std::string long_name = R"({"about":{"name":")" + std::string(81, 'n') +
                                R"(","role":"","company":"","company_description":""}})";
  const Refused refused[] = {
      {"cmd_save_about_you", R"({"about":{"name":"Ana"}})",
       R"(error "invalid args `about` for command `cmd_save_about_you`: missing field `role`")"},
      {"cmd_save_about_you", long_name.c_str(), R"(error "Your name must be 80 characters or fewer.")"},
      {"cmd_set_note_settings", R"({"settings":{}})",
       R"(error "invalid args `settings` for command `cmd_set_note_settings`: missing field `newNoteRecords`")"},
      {"cmd_set_note_settings", R"({"settings":{"newNoteRecords":"no"}})",
       R"(error "invalid args `settings` for command `cmd_set_note_settings`: invalid type: string \"no\", )"
       R"(expected a boolean")"},
      {"cmd_automations_save_conditions", R"({"settings":{}})",
       R"(error "invalid args `conditions` for command `cmd_automations_save_conditions`: command )"
       R"(cmd_automations_save_conditions missing required key conditions")"},
      {"cmd_automations_save_conditions",
       R"({"conditions":{"only_meetings":true,"min_duration_secs":1,"calendar_only":false,"match_any":[1],)"
       R"("send_restricted":false}})",
       R"(error "invalid args `conditions` for command `cmd_automations_save_conditions`: invalid type: )"
       R"(integer `1`, expected a string")"},
  };
  for (const auto& [name, payload, answer] : refused) EXPECT_EQ(call(name, payload), answer) << payload;
  EXPECT_EQ(on_disk(), "<missing>");
  EXPECT_EQ(call("cmd_get_about_you", "{}"), R"(ok {"name":"","role":"","company":"","company_description":""})");

  const std::string about = R"({"name":"Ana","role":"CTO","company":"Orvane","company_description":""})";
  EXPECT_EQ(call("cmd_save_about_you", R"({"about":)" + about + "}"), "ok " + about);
  EXPECT_EQ(call("cmd_get_about_you", "null"), "ok " + about);

  EXPECT_EQ(call("cmd_set_note_settings", R"({"settings":{"newNoteRecords":false}})"), "ok null");
  EXPECT_EQ(call("cmd_automations_save_conditions", conditions), "ok null");
  const config::Config stored = config::Config::load_from(config);
  EXPECT_FALSE(stored.ui.new_note_records);
  EXPECT_FALSE(stored.automations.only_meetings);
  EXPECT_EQ(stored.automations.min_duration_secs, 300u);
  EXPECT_TRUE(stored.automations.calendar_only);
  EXPECT_EQ(stored.automations.match_any, std::vector<std::string>{"q4"});
  EXPECT_TRUE(stored.automations.send_restricted);
  EXPECT_FALSE(commands::note_settings(config).new_note_records);
  EXPECT_EQ(stored.identity.name, "Ana");
  EXPECT_EQ(stored.about_you.role, "CTO");
  // A cleared text is unset, not stored empty.
  EXPECT_EQ(stored.about_you.company_description, std::nullopt);
}

TEST_F(SettingsInputRows, AMalformedSettingsFileIsRefusedAndLeftByteForByte) {
  const std::string malformed = "[ui]\nnew_note_records = true\n[automations\n";
  write(malformed);
  for (const char* name : {"cmd_set_note_settings", "cmd_automations_save_conditions", "cmd_save_about_you"}) {
    const std::string answer =
        call(name, R"({"settings":{"newNoteRecords":false},"conditions":{"only_meetings":true,)"
                   R"("min_duration_secs":1,"calendar_only":false,"match_any":[],"send_restricted":false},)"
                   R"("about":{"name":"Ana","role":"","company":"","company_description":""}})");
    EXPECT_TRUE(answer.starts_with("error \"Pellum config exists but is malformed")) << answer;
    EXPECT_EQ(on_disk(), malformed);
  }
}

}  // namespace
}  // namespace orvane::desktop
