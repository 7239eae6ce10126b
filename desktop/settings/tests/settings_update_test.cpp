// One settings key changed as the settings page changes it: each key's rule over its
// text (a table), the file left as it was whenever a change is refused or the file
// does not load, and the side effects that follow only a saved change.
#include "orvane/desktop_settings/settings_update.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_settings::commands::settings_update_test {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using config::Config;
using desktop_test_support::FakeInvoke;
using nlohmann::json;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

using Strings = std::vector<std::string>;

TEST(ApplySetting, EachKeyReadsItsTextByItsRule) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    // The refusal, or none with the check of what was stored.
    std::optional<std::string> refusal;
    std::function<bool(const Config&)> stored = nullptr;
  };
  const std::string apple_speech_tail =
      ": the signed Apple Speech secure private audio byte-transport service is unavailable or untrusted. Use "
      "Whisper; an existing Apple Speech preference is retained but resolves to Whisper.";
  const std::string parakeet_tail =
      ": unavailable because the Parakeet process cannot receive secure private audio on this platform. Use "
      "Whisper; an existing Parakeet preference is retained but resolves to Whisper.";
  const std::vector<Case> cases = {
      // Flags are true only for exactly "true", never an error.
      {"dictation", "accumulate", "True", {}, [](const Config& c) { return !c.dictation.accumulate; }},
      {"dictation", "accumulate", "true ", {}, [](const Config& c) { return !c.dictation.accumulate; }},
      {"palette", "shortcut_enabled", "true", {}, [](const Config& c) { return c.palette.shortcut_enabled; }},
      // Strict flags.
      {"call_detection", "auto_record", "yes", "auto_record must be true or false"},
      {"call_detection", "offer_for_any_app", "false", {},
       [](const Config& c) { return !c.call_detection.offer_for_any_app; }},
      // Numbers: digits with one optional "+", nothing else, no overflow.
      {"call_detection", "cooldown_minutes", " 5", "cooldown_minutes must be a number"},
      {"call_detection", "cooldown_minutes", "+5", {},
       [](const Config& c) { return c.call_detection.cooldown_minutes == 5; }},
      {"call_detection", "cooldown_minutes", "++5", "cooldown_minutes must be a number"},
      {"call_detection", "cooldown_minutes", "+", "cooldown_minutes must be a number"},
      {"call_detection", "cooldown_minutes", "", "cooldown_minutes must be a number"},
      {"call_detection", "cooldown_minutes", "-1", "cooldown_minutes must be a number"},
      {"call_detection", "cooldown_minutes", "1.5", "cooldown_minutes must be a number"},
      {"dictation", "silence_timeout_ms", "18446744073709551615", {},
       [](const Config& c) { return c.dictation.silence_timeout_ms == 18446744073709551615ull; }},
      {"dictation", "silence_timeout_ms", "18446744073709551616", "silence_timeout_ms must be a number"},
      {"screen_context", "interval_secs", "x", "interval_secs must be a number"},
      // The countdown snaps to 0, 5 or 30; 15 is 0.
      {"call_detection", "call_end_stop_countdown_secs", "15", {},
       [](const Config& c) { return c.call_detection.call_end_stop_countdown_secs == 0; }},
      {"call_detection", "call_end_stop_countdown_secs", "2", {},
       [](const Config& c) { return c.call_detection.call_end_stop_countdown_secs == 0; }},
      {"call_detection", "call_end_stop_countdown_secs", "3", {},
       [](const Config& c) { return c.call_detection.call_end_stop_countdown_secs == 5; }},
      {"call_detection", "call_end_stop_countdown_secs", "17", {},
       [](const Config& c) { return c.call_detection.call_end_stop_countdown_secs == 5; }},
      {"call_detection", "call_end_stop_countdown_secs", "18", {},
       [](const Config& c) { return c.call_detection.call_end_stop_countdown_secs == 30; }},
      {"call_detection", "call_end_stop_countdown_secs", "600", {},
       [](const Config& c) { return c.call_detection.call_end_stop_countdown_secs == 30; }},
      {"call_detection", "call_end_stop_countdown_secs", "five", "call_end_stop_countdown_secs must be a number"},
      // JSON arrays of strings.
      {"call_detection", "auto_record_apps", R"(["Microsoft TEAMS", "zoom.us", "MSTeams"])", {},
       [](const Config& c) { return c.call_detection.auto_record_apps == Strings{"MSTeams", "zoom.us"}; }},
      {"call_detection", "auto_record_apps", R"(["zoom.us", "Webex"])",
       "Auto-record supports Teams and Zoom desktop only."},
      {"call_detection", "auto_record_apps", "zoom.us", "auto_record_apps must be a JSON array"},
      {"call_detection", "ignored_apps", R"(["Slack", "  ", " Zoom "])", {},
       [](const Config& c) { return c.call_detection.ignored_apps == Strings{"Slack", "Zoom"}; }},
      {"call_detection", "ignored_apps", "Slack, Zoom", "ignored_apps must be a JSON array"},
      {"call_detection", "ignored_apps", R"(["Slack", 1])", "ignored_apps must be a JSON array"},
      {"call_detection", "ignored_apps", R"(["Slack"] x)", "ignored_apps must be a JSON array"},
      // Comma lists and trimmed texts.
      {"identity", "emails", "a@x.org, , b@x.org,", {},
       [](const Config& c) { return c.identity.emails == Strings{"a@x.org", "b@x.org"}; }},
      {"identity", "name", "  ", {}, [](const Config& c) { return !c.identity.name; }},
      {"hooks", "post_record", " ./after.sh ", {}, [](const Config& c) { return c.hooks.post_record == "./after.sh"; }},
      {"assistant", "agent_args", " --model  fast ", {},
       [](const Config& c) { return c.assistant.agent_args == Strings{"--model", "fast"}; }},
      {"summarization", "ollama_url", "http://localhost:11434 ", {},
       [](const Config& c) { return c.summarization.ollama_url == "http://localhost:11434 "; }},
      // Choices and the engines this build never stores.
      {"consent", "mode", "Require", "unknown consent mode 'Require'. Valid: off, remind, require"},
      {"consent", "mode", "require", {},
       [](const Config& c) { return c.consent.mode == config::ConsentMode::Require; }},
      {"dictation", "history_policy", "all", "history_policy must be recent or off"},
      {"transcription", "engine", "Whisper", "unknown transcription engine 'Whisper'. Valid: whisper, parakeet"},
      {"transcription", "engine", "Apple-Speech", "Apple Speech cannot be selected as the transcription engine" +
                                                      apple_speech_tail},
      {"transcription", "engine", "parakeet",
       "Parakeet cannot be selected as the transcription engine" + parakeet_tail},
      {"transcription", "engine", "whisper", {}, [](const Config& c) { return c.transcription.engine == "whisper"; }},
      {"dictation", "backend", "apple-speech", "Apple Speech cannot be selected as the dictation backend" +
                                                   apple_speech_tail},
      {"dictation", "backend", "Whisper",
       "unknown dictation backend 'Whisper'. Valid: whisper, apple-speech, parakeet"},
      {"live_transcript", "backend", "Parakeet",
       "unknown live transcript backend 'Parakeet'. Valid: inherit, whisper, parakeet, apple-speech"},
      {"live_transcript", "backend", "parakeet",
       "Parakeet cannot be selected as the live transcript backend" + parakeet_tail},
      {"live_transcript", "backend", "inherit", {},
       [](const Config& c) { return c.live_transcript.backend == "inherit"; }},
      {"transcription", "parakeet_model", "tdt-600m", {},
       [](const Config& c) { return c.transcription.parakeet_vocab == "tdt-600m.tokenizer.vocab"; }},
      {"transcription", "parakeet_model", "tdt-1b", "unknown parakeet model 'tdt-1b'. Valid: tdt-ctc-110m, tdt-600m"},
      {"transcription", "parakeet_sidecar_enabled", "", {},
       [](const Config& c) { return !c.transcription.parakeet_sidecar_enabled; }},
      {"transcription", "parakeet_sidecar_enabled", "on", {},
       [](const Config& c) { return c.transcription.parakeet_sidecar_enabled == true; }},
      {"transcription", "parakeet_sidecar_enabled", "maybe",
       "unknown parakeet_sidecar_enabled 'maybe'. Valid: auto, on, off"},
      {"transcription", "language", "auto", {}, [](const Config& c) { return !c.transcription.language; }},
      // Pairs outside the table, compared exactly.
      {"ui", "language", "en", "Unknown setting: ui.language"},
      {"Dictation", "model", "base", "Unknown setting: Dictation.model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}.{} = '{}'", c.section, c.key, c.value));
    Config config;
    config.transcription.language = "de";
    config.transcription.parakeet_sidecar_enabled = false;
    const auto applied = apply_setting(config, c.section, c.key, c.value);
    if (c.refusal) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().text(), *c.refusal);
    } else {
      ASSERT_TRUE(applied) << applied.error().text();
      EXPECT_TRUE(c.stored(config));
    }
  }
}

TEST(ApplySetting, CallAppEntriesAreOneMemberEach) {
  Config config;
  config.call_detection.apps = {"teams-web", "zoom.us", "teams-web"};
  ASSERT_TRUE(apply_setting(config, "call_detection", "teams_web_enabled", "true"));
  ASSERT_TRUE(apply_setting(config, "call_detection", "teams_web_enabled", "true"));
  EXPECT_EQ(config.call_detection.apps, (Strings{"zoom.us", "teams-web"}));
  ASSERT_TRUE(apply_setting(config, "call_detection", "teams_web_enabled", "false"));
  EXPECT_EQ(config.call_detection.apps, (Strings{"zoom.us"}));
}

// The command over a temporary home, with the side effects recorded.
struct Program {
  TempDir home;
  fs::path config_path = home.path() / "config.toml";
  fs::path data_dir = home.path() / "data";
  std::vector<std::string> preloaded;
  dd::Rows rows;
  dd::Managed managed;
  dd::Grants grants;

  Program() {
    bind_settings_update_rows(rows, services());
    grants = *dd::Grants::parse(
        R"({"main": {"pages": ["index.html"], "events": [], "commands": ["cmd_set_setting"]}})");
  }
  SettingsUpdateServices services() {
    return {std::make_shared<const desktop_state::Settings>(config_path), [this] { return data_dir; },
            [this](const Config& config) { preloaded.push_back(config.dictation.model); }};
  }
  dd::Answer set(const char* section, const char* key, const char* value) {
    FakeInvoke invoke(rows, grants, managed);
    return invoke.answer("cmd_set_setting", json{{"section", section}, {"key", key}, {"value", value}});
  }
};

TEST(SetSetting, SavesOneKeyAndKeepsTheRestOfTheFile) {
  Program p;
  write_text(p.config_path, "# mine\n[dictation]\nmodel = \"small\"\n");
  EXPECT_EQ(p.set("summarization", "ollama_model", "qwen"), dd::success("\"Set summarization.ollama_model = qwen\""));
  const std::string text = read_text(p.config_path);
  EXPECT_NE(text.find("# mine"), std::string::npos);
  const auto stored = Config::load_strict_from(p.config_path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->summarization.ollama_model, "qwen");
  EXPECT_EQ(stored->dictation.model, "small");

  // A refusal writes nothing.
  EXPECT_EQ(p.set("call_detection", "auto_record", "on"), dd::failure_text("auto_record must be true or false"));
  EXPECT_EQ(read_text(p.config_path), text);
  EXPECT_EQ(p.set("ui", "language", "en"), dd::failure_text("Unknown setting: ui.language"));
  EXPECT_EQ(read_text(p.config_path), text);
}

TEST(SetSetting, AnAbsentFileIsTheDefaultsAndAMalformedOneIsLeftAsItIs) {
  Program p;
  EXPECT_EQ(p.set("dictation", "auto_paste", "true"), dd::success("\"Set dictation.auto_paste = true\""));
  EXPECT_TRUE(Config::load_strict_from(p.config_path)->dictation.auto_paste);

  const std::string broken = "[dictation]\nauto_paste = true\nmodel = \n[identity]\nname = \"Ada\"\n";
  write_text(p.config_path, broken);
  const auto answer = p.set("call_detection", "stop_when_call_ends", "false");
  EXPECT_EQ(answer, dd::failure_text(Config::load_strict_from(p.config_path).error().message()));
  EXPECT_NE(answer.json.find("malformed"), std::string::npos);
  EXPECT_EQ(read_text(p.config_path), broken);
  EXPECT_FALSE(fs::exists(p.data_dir / "call-end-stop-decided"));
}

TEST(SetSetting, SideEffectsFollowTheSave) {
  Program p;
  EXPECT_TRUE(p.set("call_detection", "stop_when_call_ends", "false").ok);
  EXPECT_EQ(read_text(p.data_dir / "call-end-stop-decided"), "1");
  EXPECT_FALSE(Config::load_strict_from(p.config_path)->call_detection.stop_when_call_ends);

  EXPECT_TRUE(p.set("dictation", "model", "medium").ok);
  EXPECT_EQ(p.preloaded, (Strings{"medium"}));
  // Another key warms nothing.
  EXPECT_TRUE(p.set("dictation", "shortcut", "CmdOrCtrl+Shift+D").ok);
  EXPECT_EQ(p.preloaded.size(), 1u);

  // A file that is refused: neither the marker nor the warm-up.
  fs::remove(p.data_dir / "call-end-stop-decided");
  write_text(p.config_path, "[dictation\n");
  EXPECT_FALSE(p.set("call_detection", "stop_when_call_ends", "true").ok);
  EXPECT_FALSE(p.set("dictation", "model", "large").ok);
  EXPECT_FALSE(fs::exists(p.data_dir / "call-end-stop-decided"));
  EXPECT_EQ(p.preloaded.size(), 1u);
}

TEST(SetSetting, ArgumentsAreRequiredStrings) {
  Program p;
  FakeInvoke invoke(p.rows, p.grants, p.managed);
  EXPECT_FALSE(invoke.answer("cmd_set_setting", json{{"section", "dictation"}, {"key", "model"}}).ok);
  EXPECT_FALSE(
      invoke.answer("cmd_set_setting", json{{"section", "dictation"}, {"key", "accumulate"}, {"value", true}}).ok);
  EXPECT_FALSE(fs::exists(p.config_path));
}

}  // namespace
}  // namespace orvane::desktop_settings::commands::settings_update_test
