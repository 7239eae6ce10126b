#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "orvane/config/dictation_sections.hpp"
#include "orvane/test_support/toml_section.hpp"

namespace orvane::config {
namespace {

using test_support::expect_round_trip;
using test_support::read_failure;
using test_support::read_section;
using test_support::written;

const char* const default_dictation_text =
    "[dictation]\n"
    "backend = \"whisper\"\n"
    "destination = \"insert\"\n"
    "accumulate = true\n"
    "daily_note_log = true\n"
    "cleanup_engine = \"rules\"\n"
    "cleanup_remove_fillers = true\n"
    "cleanup_spoken_punctuation = false\n"
    "cleanup_apply_vocabulary = false\n"
    "cleanup_spanish_repairs = true\n"
    "voice_commands_enabled = true\n"
    "history_policy = \"recent\"\n"
    "auto_paste = false\n"
    "keep_text_on_clipboard = true\n"
    "silence_timeout_ms = 2000\n"
    "max_utterance_secs = 120\n"
    "destination_file = \"\"\n"
    "destination_command = \"\"\n"
    "model = \"base\"\n"
    "shortcut_enabled = false\n"
    "shortcut = \"CmdOrCtrl+Shift+Space\"\n"
    "hotkey_enabled = false\n"
    "hotkey_keycode = 57\n"
    "activation_mode = \"hold_or_tap\"\n"
    "\n"
    "[dictation.polish]\n"
    "provider = \"none\"\n"
    "model = \"\"\n"
    "\n"
    "[dictation.polish.modes]\n"
    "enabled = false\n"
    "email = \"formal\"\n"
    "notes = \"list\"\n"
    "code_editor = \"code\"\n"
    "terminal = \"default\"\n"
    "\n"
    "[dictation.experience]\n"
    "context_enabled = true\n"
    "writing_style = \"natural\"\n"
    "target_rules = []\n"
    "microphone_mode = \"shared\"\n"
    "microphones = []\n"
    "include_virtual_microphones = false\n"
    "clipboard_restore_delay_ms = 500\n"
    "paste_last_enabled = false\n"
    "paste_last_shortcut = \"CmdOrCtrl+Alt+V\"\n"
    "history_shortcut_enabled = false\n"
    "history_shortcut = \"CmdOrCtrl+Alt+D\"\n"
    "\n"
    "[dictation.experience.dictionary]\n"
    "\n"
    "[dictation.voice_snippets]\n";

TEST(DictationSection, EmptyTableIsTheDefaultAndSavesEveryKey) {
  for (const char* text : {"[dictation]\n", "dictation = {}\n", "[dictation.polish]\n[dictation.experience]\n"}) {
    auto r = read_section<DictationConfig>(text, "dictation");
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, DictationConfig{}) << text;
  }
  EXPECT_EQ(written(DictationConfig{}, "dictation"), default_dictation_text);
  expect_round_trip(DictationConfig{}, "dictation");
}

TEST(DictationSection, PresentKeysReplaceOnlyTheirDefaults) {
  auto r = read_section<DictationConfig>(
      "[dictation]\nmodel = \"small\"\nhotkey_keycode = -1\n[dictation.polish.modes]\nemail = \"terse\"\n"
      "[dictation.experience]\nmicrophones = [\"USB\", \"Built-in\"]\n",
      "dictation");
  ASSERT_TRUE(r);
  DictationConfig want;
  want.model = "small";
  want.hotkey_keycode = -1;
  want.polish.modes.email = "terse";
  want.experience.microphones = {"USB", "Built-in"};
  EXPECT_EQ(*r, want);
}

TEST(DictationSection, SavedFormOfRulesDictionaryAndSnippets) {
  // Entries come back in byte order of their keys whatever their order in the file.
  auto r = read_section<DictationConfig>(
      "[dictation.voice_snippets]\nsig = \"Best, Ada\"\n\"my address\" = \"1 Main St\"\n"
      "[dictation.experience]\nwriting_style = \"casual\"\nunknown = 1\n"
      "dictionary = { \"pellum\" = \"Pellum\", \"good.morning\" = \"Good morning\", Ada = \"ADA\" }\n"
      "[[dictation.experience.target_rules]]\ntarget = \"app:Mail\"\nmode = \"email_document\"\nstyle = \"natural\"\n"
      "extra = true\n"
      "[[dictation.experience.target_rules]]\ntarget = \"site:github.com\"\nmode = \"chat\"\nstyle = \"casual\"\n",
      "dictation");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->experience.target_rules.size(), 2u);
  EXPECT_EQ(r->experience.target_rules[1], (TargetRule{"site:github.com", "chat", "casual"}));

  std::string text = written(*r, "dictation");
  auto experience = text.find("[dictation.experience]\n");
  ASSERT_NE(experience, std::string::npos);
  EXPECT_EQ(text.substr(experience),
            "[dictation.experience]\n"
            "context_enabled = true\n"
            "writing_style = \"casual\"\n"
            "microphone_mode = \"shared\"\n"
            "microphones = []\n"
            "include_virtual_microphones = false\n"
            "clipboard_restore_delay_ms = 500\n"
            "paste_last_enabled = false\n"
            "paste_last_shortcut = \"CmdOrCtrl+Alt+V\"\n"
            "history_shortcut_enabled = false\n"
            "history_shortcut = \"CmdOrCtrl+Alt+D\"\n"
            "\n"
            "[[dictation.experience.target_rules]]\n"
            "target = \"app:Mail\"\n"
            "mode = \"email_document\"\n"
            "style = \"natural\"\n"
            "\n"
            "[[dictation.experience.target_rules]]\n"
            "target = \"site:github.com\"\n"
            "mode = \"chat\"\n"
            "style = \"casual\"\n"
            "\n"
            "[dictation.experience.dictionary]\n"
            "Ada = \"ADA\"\n"
            "\"good.morning\" = \"Good morning\"\n"
            "pellum = \"Pellum\"\n"
            "\n"
            "[dictation.voice_snippets]\n"
            "\"my address\" = \"1 Main St\"\n"
            "sig = \"Best, Ada\"\n");
  expect_round_trip(*r, "dictation");
}

TEST(DictationSection, InlineRulesReadLikeArraysOfTables) {
  auto r = read_section<DictationConfig>(
      "dictation = { experience = { target_rules = [{ target = \"app:Code\", mode = \"terminal_code\", "
      "style = \"literal\" }] } }\n",
      "dictation");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->experience.target_rules, (std::vector<TargetRule>{{"app:Code", "terminal_code", "literal"}}));
}

TEST(DictationSection, ReadErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"dictation = 5\n", "invalid type: integer `5`, expected struct DictationConfig at "},
      {"[dictation]\nexperience = \"x\"\n",
       "invalid type: string \"x\", expected struct DictationExperience at experience"},
      {"[dictation]\nsilence_timeout_ms = -1\n", "invalid value: integer `-1`, expected u64 at silence_timeout_ms"},
      {"[dictation]\nsilence_timeout_ms = 2.5\n",
       "invalid type: floating point `2.5`, expected u64 at silence_timeout_ms"},
      {"[dictation]\naccumulate = \"yes\"\n", "invalid type: string \"yes\", expected a boolean at accumulate"},
      {"[dictation.experience]\nclipboard_restore_delay_ms = -10\n",
       "invalid value: integer `-10`, expected u64 at experience.clipboard_restore_delay_ms"},
      {"[dictation.voice_snippets]\nsig = 1\n", "invalid type: integer `1`, expected a string at voice_snippets.sig"},
      {"[dictation.experience.dictionary]\nhi = true\n",
       "invalid type: boolean `true`, expected a string at experience.dictionary.hi"},
      {"[dictation]\npolish = \"openai\"\n",
       "invalid type: string \"openai\", expected struct DictationPolishConfig at polish"},
      {"[dictation.polish]\nmodes = 1\n", "invalid type: integer `1`, expected struct PolishModeDefaults at polish.modes"},
      {"[dictation.polish]\nmodel = 4\n", "invalid type: integer `4`, expected a string at polish.model"},
      {"[dictation.polish.modes]\nenabled = \"true\"\n",
       "invalid type: string \"true\", expected a boolean at polish.modes.enabled"},
      // A rule reports the first absent key, in the order target, mode, style.
      {"[[dictation.experience.target_rules]]\ntarget = \"app:Mail\"\nmode = \"chat\"\n",
       "missing field `style` at experience.target_rules"},
      {"[[dictation.experience.target_rules]]\nstyle = \"casual\"\n",
       "missing field `target` at experience.target_rules"},
      {"[[dictation.experience.target_rules]]\ntarget = \"app:Mail\"\n",
       "missing field `mode` at experience.target_rules"},
      // A wrong value is reported before a missing key.
      {"[[dictation.experience.target_rules]]\ntarget = 1\n",
       "invalid type: integer `1`, expected a string at experience.target_rules.target"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_failure<DictationConfig>(text, "dictation"), want) << text;
}

TEST(DictationSection, MissingRuleKeyIsShownAtTheRule) {
  const std::string text =
      "[dictation]\nmodel = \"base\"\n\n[[dictation.experience.target_rules]]\ntarget = \"app:Mail\"\n";
  auto r = read_section<DictationConfig>(text, "dictation");
  ASSERT_FALSE(r);
  EXPECT_EQ(schema::render_error(text, r.error()),
            "TOML parse error at line 4, column 1\n"
            "  |\n"
            "4 | [[dictation.experience.target_rules]]\n"
            "  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
            "missing field `mode`");
}

// ---- [dictation.polish] ----------------------------------------------------------------

TEST(DictationPolish, KeysAreKeptAsWritten) {
  auto r = read_section<DictationConfig>(
      "[dictation.polish]\nprovider = \"OpenAI\"\ntemperature = 0.2\n"
      "[dictation.polish.modes]\nemail = \" FORMAL \"\n",
      "dictation");
  ASSERT_TRUE(r);
  DictationPolishConfig want;
  want.provider = "OpenAI";
  want.modes.email = " FORMAL ";
  EXPECT_EQ(r->polish, want);
  // An array fills the keys in order; an empty one leaves every default.
  r = read_section<DictationConfig>("[dictation.polish]\nprovider = \"openai\"\nmodes = []\n", "dictation");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->polish, (DictationPolishConfig{"openai", "", {}}));
}

TEST(DictationPolish, ServiceNeedsAnExactProviderAndAModel) {
  const std::tuple<const char*, const char*, std::optional<PolishProvider>> cases[] = {
      {"openai", "gpt-4o-mini", PolishProvider::OpenAi},
      {"anthropic", "claude-haiku", PolishProvider::Anthropic},
      {"openrouter", "x/y", PolishProvider::OpenRouter},
      {"ollama", "llama3", PolishProvider::Ollama},
      {"openai", "", std::nullopt},
      {"OpenAI", "gpt-4o-mini", std::nullopt},
      {" ollama", "llama3", std::nullopt},
      {"none", "llama3", std::nullopt},
  };
  for (const auto& [provider, model, want] : cases)
    EXPECT_EQ((DictationPolishConfig{provider, model, {}}.service()), want) << provider << " " << model;
}

TEST(DictationPolish, ModeForEachDestination) {
  using enum PolishDestination;
  using enum PolishMode;
  struct Case {
    bool enabled;
    const char* entry;  // the entry of the destination asked about
    PolishDestination destination;
    std::optional<PolishMode> want;
  };
  const Case cases[] = {
      {true, " FORMAL ", Email, Formal},
      {true, "list", Notes, List},
      {true, "Code", CodeEditor, Code},
      {true, "literal", Email, Literal},
      {true, "off", Email, std::nullopt},
      {true, "None", Notes, std::nullopt},
      {true, "terse", Email, Clean},  // unrecognised: clean
      {true, "default", CodeEditor, Clean},
      {false, "off", Email, Clean},  // entries not consulted
      {true, "off", Other, Clean},
      {false, "off", Other, Clean},
      {true, "clean", Terminal, Clean},
      {true, " code", Terminal, Code},
      {true, "default", Terminal, std::nullopt},  // unrecognised: none
      {true, "none", Terminal, std::nullopt},
      {false, "code", Terminal, std::nullopt},
  };
  for (const auto& c : cases) {
    PolishModeDefaults modes;
    modes.enabled = c.enabled;
    modes.email = modes.notes = modes.code_editor = modes.terminal = c.entry;
    EXPECT_EQ(modes.mode_for(c.destination), c.want)
        << c.enabled << " '" << c.entry << "' " << static_cast<int>(c.destination);
  }
  // The defaults: entries off, so clean everywhere but the terminal.
  EXPECT_EQ(PolishModeDefaults{}.mode_for(Email), Clean);
  EXPECT_EQ(PolishModeDefaults{}.mode_for(Terminal), std::nullopt);
}

TEST(PaletteSection, DefaultsOrderAndUnknownKeys) {
  auto r = read_section<PaletteConfig>("[palette]\nshortcut = \"Ctrl+P\"\nshortcut_enabeld = false\n", "palette");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->shortcut_enabled);
  EXPECT_EQ(r->shortcut, "Ctrl+P");
  EXPECT_EQ(written(*r, "palette"), "[palette]\nshortcut_enabled = true\nshortcut = \"Ctrl+P\"\n");
  EXPECT_EQ(written(PaletteConfig{}, "palette"),
            "[palette]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+K\"\n");
}

TEST(DictationPreferences, FieldFromName) {
  const char* const keys[] = {"context_enabled",
                              "writing_style",
                              "target_rules",
                              "dictionary",
                              "microphone_mode",
                              "microphones",
                              "include_virtual_microphones",
                              "clipboard_restore_delay_ms",
                              "paste_last_enabled",
                              "paste_last_shortcut",
                              "history_shortcut_enabled",
                              "history_shortcut"};
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(DictationExperience::field_from_name(keys[i]), i);
  for (const char* other : {"", "Writing_Style", "writing_style ", "backend"})
    EXPECT_EQ(DictationExperience::field_from_name(other), DictationExperience::ignored_field) << other;
}

// ---- The preferences check -----------------------------------------------------------

DictationExperience valid_experience() {
  DictationExperience e;
  e.target_rules = {{"app:Mail", "email_document", "natural"}, {"site:docs.example-site.org", "chat", "casual"}};
  e.dictionary = {{"pellum", "Pellum"}, {"eight words are the most we take here", "ok"}};
  e.microphones = {"USB Microphone", "Built-in"};
  return e;
}

TEST(DictationPreferences, ValidateAcceptsDefaultsAndASoundRecord) {
  EXPECT_TRUE(DictationExperience{}.validate());
  auto r = valid_experience().validate();
  EXPECT_TRUE(r) << r.error().text();
  auto edges = valid_experience();
  edges.clipboard_restore_delay_ms = 250;
  edges.target_rules.push_back({"app:" + std::string(160, 'x'), "unknown", "literal"});
  edges.dictionary.emplace(std::string(80, 'a'), "é" + std::string(79, 'b'));  // 80 characters
  edges.microphones.push_back(std::string(256, 'm'));
  r = edges.validate();
  EXPECT_TRUE(r) << r.error().text();
  edges.clipboard_restore_delay_ms = 5000;
  EXPECT_TRUE(edges.validate());

  // The most of each list, and the hosts and phrases only the rules' own tests refuse:
  // a host needs a dot and plain characters, phrases differ when their lower-cased forms do.
  auto full = valid_experience();
  full.target_rules.clear();
  for (int i = 0; i < 64; ++i) full.target_rules.push_back({"app:App " + std::to_string(i), "chat", "casual"});
  full.target_rules[0].target = "site:-github.com";
  full.target_rules[1].target = "site:github..com.";
  for (int i = 0; full.dictionary.size() < 128; ++i) full.dictionary.emplace("w" + std::to_string(i), "x");
  full.dictionary.erase(full.dictionary.begin());
  full.dictionary.emplace("Straße", "x");
  full.dictionary.emplace("STRASSE", "y");
  while (full.microphones.size() < 16) full.microphones.push_back("m" + std::to_string(full.microphones.size()));
  ASSERT_EQ(full.dictionary.size(), 129u);
  full.dictionary.erase(std::prev(full.dictionary.end()));
  r = full.validate();
  EXPECT_TRUE(r) << r.error().text();
}

TEST(DictationPreferences, RecognitionHint) {
  DictationExperience e;
  EXPECT_EQ(e.recognition_hint(), "");
  e.dictionary = {{"a", "Postgres"}, {"b", "postgres"}, {"c", "Pellum"}};
  EXPECT_EQ(e.recognition_hint(), "Postgres, Pellum");

  // 2 bytes are counted for the first spelling too, and the first that does not fit ends
  // the hint even when a later, shorter one would.
  e.dictionary = {{"a", std::string(766, 'x')}, {"b", "y"}};
  EXPECT_EQ(e.recognition_hint(), std::string(766, 'x'));
  e.dictionary = {{"a", std::string(767, 'x')}, {"b", "y"}};
  EXPECT_EQ(e.recognition_hint(), "");
  e.dictionary.clear();
  for (int i = 0; i < 128; ++i) e.dictionary.emplace(fmt::format("p{:03}", i), fmt::format("Spelling{:03}", i));
  const std::string hint = e.recognition_hint();
  EXPECT_LE(hint.size(), 768u);
  EXPECT_EQ(hint.size(), 59u * 11 + 58u * 2) << hint;  // 59 spellings of 11 bytes fit; a 60th would pass 768
  EXPECT_TRUE(hint.ends_with("Spelling058"));
}

TEST(DictationPreferences, ValidateRefusals) {
  const std::string app_target = "An app preference needs an exact app name or a website hostname, without a URL path.";
  const std::string dictionary_entry = "Dictionary entries must be short words or phrases (up to 80 characters).";
  const std::string mode_style = "Choose a supported writing mode and style.";
  const std::string microphone = "Choose a microphone from the device list.";
  struct Case {
    const char* what;
    std::function<void(DictationExperience&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"style", [](auto& e) { e.writing_style = "Natural"; }, "Choose Natural, Casual, or Literal writing."},
      {"microphone mode", [](auto& e) { e.microphone_mode = "recording"; },
       "Choose a recording, system, or preferred microphone."},
      // The counts come before the contents of the lists.
      {"65 rules",
       [](auto& e) {
         e.target_rules.assign(65, TargetRule{"nope", "", ""});
       },
       "Use at most 64 app preferences, 128 dictionary entries, and 16 microphones."},
      {"129 entries",
       [](auto& e) {
         for (int i = 0; i < 129; ++i) e.dictionary.emplace("w" + std::to_string(i), "x");
       },
       "Use at most 64 app preferences, 128 dictionary entries, and 16 microphones."},
      {"17 microphones", [](auto& e) { e.microphones.assign(17, "m"); },
       "Use at most 64 app preferences, 128 dictionary entries, and 16 microphones."},
      {"delay 249", [](auto& e) { e.clipboard_restore_delay_ms = 249; },
       "Clipboard restoration must wait between 250 and 5,000 milliseconds."},
      {"delay 5001", [](auto& e) { e.clipboard_restore_delay_ms = 5001; },
       "Clipboard restoration must wait between 250 and 5,000 milliseconds."},
      {"no colon", [](auto& e) { e.target_rules[0].target = "Mail"; },
       "Use app: followed by an app name, or site: followed by a hostname."},
      {"kind", [](auto& e) { e.target_rules[0].target = "url:Mail"; }, app_target},
      {"kind case", [](auto& e) { e.target_rules[0].target = "App:Mail"; }, app_target},
      {"empty name", [](auto& e) { e.target_rules[0].target = "app:"; }, app_target},
      {"long name", [](auto& e) { e.target_rules[0].target = "app:" + std::string(161, 'x'); }, app_target},
      {"blank around", [](auto& e) { e.target_rules[0].target = "app: Mail"; }, app_target},
      {"no-break space", [](auto& e) { e.target_rules[0].target = "app:Mail\u00a0"; }, app_target},
      {"line feed", [](auto& e) { e.target_rules[0].target = "app:Ma\nil"; }, app_target},
      {"nul", [](auto& e) { e.target_rules[0].target = std::string("app:Ma\0il", 9); }, app_target},
      {"url", [](auto& e) { e.target_rules[1].target = "site:https://github.com"; }, app_target},
      {"path", [](auto& e) { e.target_rules[1].target = "site:github.com/ada"; }, app_target},
      {"port", [](auto& e) { e.target_rules[1].target = "site:localhost:8080"; }, app_target},
      {"no dot", [](auto& e) { e.target_rules[1].target = "site:localhost"; }, app_target},
      {"underscore", [](auto& e) { e.target_rules[1].target = "site:my_host.example"; }, app_target},
      {"site blank", [](auto& e) { e.target_rules[1].target = "site: github.com"; }, app_target},
      {"duplicate",
       [](auto& e) {
         e.target_rules.push_back({"app:MAIL", "chat", "casual"});
       },
       "Each app or website can have only one writing preference."},
      {"mode", [](auto& e) { e.target_rules[0].mode = "email"; }, mode_style},
      {"rule style", [](auto& e) { e.target_rules[0].style = "formal"; }, mode_style},
      {"empty phrase", [](auto& e) { e.dictionary.emplace("", "x"); }, dictionary_entry},
      {"empty spelling", [](auto& e) { e.dictionary["pellum"] = ""; }, dictionary_entry},
      {"blank phrase", [](auto& e) { e.dictionary.emplace("hi ", "x"); }, dictionary_entry},
      {"81 characters", [](auto& e) { e.dictionary.emplace("é" + std::string(80, 'a'), "x"); }, dictionary_entry},
      {"two lines", [](auto& e) { e.dictionary["pellum"] = "Pel\nlum"; }, dictionary_entry},
      {"nine words", [](auto& e) { e.dictionary.emplace("one two three four five six seven eight nine", "x"); },
       dictionary_entry},
      {"nine words, any blank", [](auto& e) { e.dictionary["pellum"] = "a\tb\u3000c d e f g h i"; }, dictionary_entry},
      {"repeated phrase", [](auto& e) { e.dictionary.emplace("Pellum", "PELLUM"); },
       "Each spoken phrase can have only one dictionary spelling."},
      {"repeated phrase beyond ASCII",
       [](auto& e) {
         e.dictionary.emplace("ÉTÉ", "x");
         e.dictionary.emplace("été", "y");
       },
       "Each spoken phrase can have only one dictionary spelling."},
      {"blank microphone", [](auto& e) { e.microphones.push_back(" \t"); }, microphone},
      {"long microphone", [](auto& e) { e.microphones.push_back(std::string(257, 'm')); }, microphone},
      {"microphone line feed", [](auto& e) { e.microphones.push_back("USB\n"); }, microphone},
      // Rules are checked before the dictionary, the dictionary before the microphones.
      {"order",
       [](auto& e) {
         e.microphones.push_back("");
         e.dictionary.emplace("", "");
         e.target_rules[1].mode = "x";
       },
       mode_style},
  };
  for (const auto& c : cases) {
    auto e = valid_experience();
    c.change(e);
    auto r = e.validate();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.message) << c.what;
  }
}

TEST(Dictation, CleanupEngineParse) {
  for (const char* off : {"off", "OFF", "  Off\t", "raw", "disabled", "None"})
    EXPECT_EQ(CleanupEngine::parse(off).kind, CleanupEngine::Off) << off;
  for (const char* on : {"rules", "", "   ", "of f", "nothing"})
    EXPECT_EQ(CleanupEngine::parse(on).kind, CleanupEngine::Rules) << on;
}

TEST(Dictation, ActivationMode) {
  const std::pair<const char*, const char*> cases[] = {
      {"toggle", "toggle"},      {"hold", "hold"},         {"hold_or_tap", "hold_or_tap"},
      {"Toggle", "hold_or_tap"}, {" hold", "hold_or_tap"}, {"", "hold_or_tap"},
  };
  for (const auto& [stored, reported] : cases) {
    DictationConfig d;
    d.activation_mode = stored;
    EXPECT_EQ(config::commands::dictation_activation_mode(d), reported) << stored;
  }
}

}  // namespace
}  // namespace orvane::config
