#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "orvane/base/paths.hpp"
#include "orvane/config/app_sections.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/toml_section.hpp"

namespace orvane::config {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

using test_support::expect_round_trip;
using test_support::read_failure;
using test_support::read_section;
using test_support::written;

// An empty table reads as the default, which is written in full and reads back equal.
template <class R>
void expect_default_form(std::string_view key, std::string_view want) {
  auto empty = read_section<R>(fmt::format("[{}]\n", key), key);
  ASSERT_TRUE(empty) << key;
  EXPECT_EQ(*empty, R{}) << key;
  EXPECT_EQ(written(R{}, key), want);
  expect_round_trip(R{}, key);
}

class AppSections : public ::testing::Test {
 protected:
  ScopedEnv home{"HOME", "/home/ada"};
  ScopedEnv data{"ORVANE_DATA_DIR", "/srv/orvane"};
};

TEST_F(AppSections, DefaultsAndTheirSavedForm) {
  expect_default_form<SearchConfig>("search", "[search]\nengine = \"builtin\"\n");
  expect_default_form<DailyNotesConfig>("daily_notes",
                                        "[daily_notes]\nenabled = false\npath = \"/home/ada/meetings/daily\"\n");
  expect_default_form<WatchConfig>("watch",
                                   "[watch]\n"
                                   "paths = [\"/srv/orvane/inbox\"]\n"
                                   "extensions = [\"m4a\", \"wav\", \"mp3\", \"ogg\", \"webm\"]\n"
                                   "type = \"memo\"\n"
                                   "diarize = false\n"
                                   "delete_source = false\n"
                                   "settle_delay_ms = 2000\n"
                                   "dictation_threshold_secs = 120\n");
  expect_default_form<AssistantConfig>("assistant", "[assistant]\nagent = \"claude\"\nagent_args = []\n");
  expect_default_form<ScreenContextConfig>(
      "screen_context", "[screen_context]\nenabled = false\ninterval_secs = 30\nkeep_after_summary = false\n");
  expect_default_form<DesktopContextConfig>("desktop_context",
                                            "[desktop_context]\n"
                                            "enabled = false\n"
                                            "capture_window_titles = true\n"
                                            "capture_browser_context = false\n"
                                            "allowed_apps = []\n"
                                            "denied_apps = []\n");
  expect_default_form<MobileCaptureConfig>("mobile_capture", "[mobile_capture]\nenabled = false\n");
  expect_default_form<KnowledgeConfig>("knowledge",
                                       "[knowledge]\n"
                                       "enabled = false\n"
                                       "path = \"\"\n"
                                       "adapter = \"wiki\"\n"
                                       "engine = \"none\"\n"
                                       "agent_command = \"claude\"\n"
                                       "log_file = \"log.md\"\n"
                                       "index_file = \"index.md\"\n"
                                       "min_confidence = \"strong\"\n");
  expect_default_form<GlobalHotkeyConfig>(
      "global_hotkey", "[global_hotkey]\nshortcut_enabled = false\nshortcut = \"CmdOrCtrl+Shift+M\"\n");
  expect_default_form<UiConfig>("ui",
                                "[ui]\n"
                                "language = \"auto\"\n"
                                "dictation_hud_anchor = \"top_center\"\n"
                                "recording_pill = true\n"
                                "new_note_records = true\n"
                                "libreta_pinned = false\n");
}

TEST_F(AppSections, PathDefaultsFollowTheEnvironmentWhenMade) {
  ScopedEnv no_data("ORVANE_DATA_DIR", std::nullopt);
  ScopedEnv other_home("HOME", "/home/bo");
  EXPECT_EQ(WatchConfig{}.paths, std::vector<std::filesystem::path>{"/home/bo/.orvane/inbox"});
  EXPECT_EQ(DailyNotesConfig{}.path, "/home/bo/meetings/daily");
  // A present table without the key takes the default made at that moment.
  auto r = read_section<WatchConfig>("[watch]\ndiarize = true\n", "watch");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->paths, std::vector<std::filesystem::path>{"/home/bo/.orvane/inbox"});
}

TEST_F(AppSections, OptionalKeysAreWrittenOnlyWhenPresent) {
  auto search = read_section<SearchConfig>("search = { qmd_collection = \"\" }\n", "search");
  ASSERT_TRUE(search);
  EXPECT_EQ(written(*search, "search"), "[search]\nengine = \"builtin\"\nqmd_collection = \"\"\n");

  auto mobile = read_section<MobileCaptureConfig>("[mobile_capture]\ninbox = \"/srv/Phone\"\n", "mobile_capture");
  ASSERT_TRUE(mobile);
  EXPECT_EQ(mobile->inbox, std::filesystem::path("/srv/Phone"));
  EXPECT_EQ(written(*mobile, "mobile_capture"), "[mobile_capture]\nenabled = false\ninbox = \"/srv/Phone\"\n");
}

TEST_F(AppSections, UiPairs) {
  auto r = read_section<UiConfig>(
      "[ui]\nlibreta_size = [640, 480.5]\nrecording_pill_position = [12.0, 40.5]\n"
      "libreta_finished_size = [-0.0, 1e3]\n",
      "ui");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->recording_pill_position, (std::array<double, 2>{12.0, 40.5}));
  EXPECT_EQ(written(*r, "ui"),
            "[ui]\n"
            "language = \"auto\"\n"
            "dictation_hud_anchor = \"top_center\"\n"
            "recording_pill = true\n"
            "recording_pill_position = [12.0, 40.5]\n"
            "new_note_records = true\n"
            "libreta_pinned = false\n"
            "libreta_size = [640.0, 480.5]\n"
            "libreta_finished_size = [-0.0, 1000.0]\n");
  expect_round_trip(*r, "ui");

  // Numbers after the first two are not looked at, whatever they are.
  r = read_section<UiConfig>("[ui]\nlibreta_size = [480, 600, 1]\nrecording_pill_position = [1, 2, \"x\"]\n", "ui");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->libreta_size, (std::array<double, 2>{480.0, 600.0}));
  EXPECT_EQ(r->recording_pill_position, (std::array<double, 2>{1.0, 2.0}));
  EXPECT_TRUE(written(*r, "ui").ends_with("libreta_size = [480.0, 600.0]\n")) << written(*r, "ui");
}

TEST(UiLibretaSize, OpensAtTheRememberedSizeOnlyWhenItIsUsable) {
  const double inf = INFINITY;
  const std::pair<std::optional<std::array<double, 2>>, std::array<double, 2>> cases[] = {
      {std::nullopt, {360.0, 440.0}},
      {std::array<double, 2>{480.0, 600.0}, {480.0, 600.0}},
      {std::array<double, 2>{0.0, 600.0}, {360.0, 440.0}},
      {std::array<double, 2>{480.0, -1.0}, {360.0, 440.0}},
      {std::array<double, 2>{inf, 600.0}, {360.0, 440.0}},
      {std::array<double, 2>{480.0, NAN}, {360.0, 440.0}},
  };
  for (const auto& [size, want] : cases) {
    UiConfig ui;
    ui.libreta_size = size;
    EXPECT_EQ(ui.libreta_open_size(), want) << (size ? fmt::format("{} {}", (*size)[0], (*size)[1]) : "absent");
  }
}

TEST_F(AppSections, ListsAreKeptAsWritten) {
  auto watch =
      read_section<WatchConfig>("[watch]\npaths = []\nextensions = [\"WAV\", \"wav\"]\ntype = \"meeting\"\n", "watch");
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->paths.empty());
  std::string text = written(*watch, "watch");
  EXPECT_TRUE(text.starts_with("[watch]\npaths = []\nextensions = [\"WAV\", \"wav\"]\ntype = \"meeting\"\n")) << text;

  auto desktop = read_section<DesktopContextConfig>(
      "[desktop_context]\ndenied_apps = [\"org.keepassxc.KeePassXC\"]\nallowed_apps = [\"firefox\", \"firefox\"]\n",
      "desktop_context");
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->allowed_apps, (std::vector<std::string>{"firefox", "firefox"}));
  EXPECT_TRUE(
      written(*desktop, "desktop_context")
          .ends_with("allowed_apps = [\"firefox\", \"firefox\"]\ndenied_apps = [\"org.keepassxc.KeePassXC\"]\n"));
}

TEST_F(AppSections, KeysAreKeptAsWritten) {
  // No trimming or case change, but "~/" is the home; unknown keys are skipped whatever they hold.
  auto knowledge = read_section<KnowledgeConfig>(
      "[knowledge]\nenabled = true\npath = \"~/Brain\"\nadapter = \"PARA\"\npeople_dir = { x = 1 }\n", "knowledge");
  ASSERT_TRUE(knowledge);
  KnowledgeConfig want_knowledge;
  want_knowledge.enabled = true;
  want_knowledge.path = base::home_dir() / "Brain";
  want_knowledge.adapter = "PARA";
  EXPECT_EQ(*knowledge, want_knowledge);

  auto daily = read_section<DailyNotesConfig>("[daily_notes]\npath = \"~/Journal\"\n", "daily_notes");
  ASSERT_TRUE(daily);
  EXPECT_EQ(daily->path, base::home_dir() / "Journal");

  auto hotkey = read_section<GlobalHotkeyConfig>("[global_hotkey]\nshortcut_enabled = true\n", "global_hotkey");
  ASSERT_TRUE(hotkey);
  EXPECT_EQ(hotkey->shortcut, "CmdOrCtrl+Shift+M");

  auto desktop = read_section<DesktopContextConfig>("[desktop_context]\nenabled = true\n", "desktop_context");
  ASSERT_TRUE(desktop);
  EXPECT_TRUE(desktop->capture_window_titles);
  EXPECT_FALSE(desktop->capture_browser_context);

  auto mobile = read_section<MobileCaptureConfig>("[mobile_capture]\ninbox = \"\"\ndevices = [1]\n", "mobile_capture");
  ASSERT_TRUE(mobile);
  EXPECT_EQ(mobile->inbox, std::filesystem::path());  // present and empty, not absent

  auto screen = read_section<ScreenContextConfig>("[screen_context]\ninterval_secs = 0\n", "screen_context");
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->interval_secs, 0u);

  auto ui = read_section<UiConfig>("[ui]\nlanguage = \"PT-br\"\ndictation_hud_anchor = \"middle\"\n", "ui");
  ASSERT_TRUE(ui);
  EXPECT_EQ(ui->language, "PT-br");
  EXPECT_EQ(ui->dictation_hud_anchor, "middle");
}

// Each text fails to read the section `key` with "message at path".
template <class R>
void expect_read_failures(std::string_view key, std::initializer_list<std::pair<const char*, const char*>> cases) {
  for (const auto& [text, want] : cases) EXPECT_EQ(read_failure<R>(text, key), want) << text;
}

TEST_F(AppSections, ReadErrors) {
  expect_read_failures<UiConfig>(
      "ui", {
                {"ui = 3\n", "invalid type: integer `3`, expected struct UiConfig at "},
                {"[ui]\nlibreta_size = [480]\n", "invalid length 1, expected an array of length 2 at libreta_size"},
                {"[ui]\nlibreta_size = { width = 480, height = 600 }\n",
                 "invalid type: map, expected an array of length 2 at libreta_size"},
                {"[ui]\nlibreta_size = [480, \"600\"]\n",
                 "invalid type: string \"600\", expected f64 at libreta_size"},
                {"[ui]\nrecording_pill_position = \"12,40\"\n",
                 "invalid type: string \"12,40\", expected an array of length 2 at recording_pill_position"},
                {"[ui]\nrecording_pill = 1\n", "invalid type: integer `1`, expected a boolean at recording_pill"},
            });
  expect_read_failures<WatchConfig>(
      "watch", {
                   {"watch = 5\n", "invalid type: integer `5`, expected struct WatchConfig at "},
                   {"[watch]\npaths = \"/in\"\n", "invalid type: string \"/in\", expected a sequence at paths"},
                   {"[watch]\npaths = [\"/in\", 1]\n", "invalid type: integer `1`, expected path string at paths"},
                   {"[watch]\nextensions = [\"wav\", true]\n",
                    "invalid type: boolean `true`, expected a string at extensions"},
                   {"[watch]\nsettle_delay_ms = -1\n", "invalid value: integer `-1`, expected u64 at settle_delay_ms"},
                   {"[watch]\nsettle_delay_ms = 2.5\n",
                    "invalid type: floating point `2.5`, expected u64 at settle_delay_ms"},
               });
  expect_read_failures<ScreenContextConfig>(
      "screen_context", {
                            {"[screen_context]\ninterval_secs = 0.5\n",
                             "invalid type: floating point `0.5`, expected u64 at interval_secs"},
                            {"[screen_context]\ninterval_secs = -10\n",
                             "invalid value: integer `-10`, expected u64 at interval_secs"},
                        });
  expect_read_failures<DesktopContextConfig>(
      "desktop_context", {
                             {"desktop_context = \"on\"\n",
                              "invalid type: string \"on\", expected struct DesktopContextConfig at "},
                             {"[desktop_context]\nallowed_apps = \"firefox\"\n",
                              "invalid type: string \"firefox\", expected a sequence at allowed_apps"},
                         });
  expect_read_failures<KnowledgeConfig>(
      "knowledge", {{"[knowledge]\npath = false\n", "invalid type: boolean `false`, expected path string at path"}});
  expect_read_failures<SearchConfig>(
      "search", {{"[search]\nqmd_collection = 1\n", "invalid type: integer `1`, expected a string at qmd_collection"}});
  expect_read_failures<MobileCaptureConfig>(
      "mobile_capture",
      {
          {"[mobile_capture]\nenabled = 1\n", "invalid type: integer `1`, expected a boolean at enabled"},
          {"[mobile_capture]\ninbox = []\n", "invalid type: sequence, expected path string at inbox"},
      });
  expect_read_failures<AssistantConfig>(
      "assistant",
      {{"[assistant]\nagent_args = \"--yes\"\n", "invalid type: string \"--yes\", expected a sequence at agent_args"}});
  expect_read_failures<GlobalHotkeyConfig>(
      "global_hotkey",
      {{"[global_hotkey]\nshortcut = 5\n", "invalid type: integer `5`, expected a string at shortcut"}});
}

// ---- Sections written as arrays ------------------------------------------------------

TEST_F(AppSections, SectionsWrittenAsArraysFillTheirKeysInOrder) {
  struct Case {
    const char* text;
    std::function<void(config::Config&)> want;  // the change from the defaults
  };
  const Case cases[] = {
      {"search = []\n", [](config::Config&) {}},
      {"search = [\"qmd\", \"notes\"]\n",
       [](config::Config& c) {
         c.search.engine = "qmd";
         c.search.qmd_collection = "notes";
       }},
      {"watch = [[\"/in\"]]\n", [](config::Config& c) { c.watch.paths = {"/in"}; }},
      {"daily_notes = [true]\n", [](config::Config& c) { c.daily_notes.enabled = true; }},
      {"assistant = [\"codex\", [\"--yes\"]]\n",
       [](config::Config& c) {
         c.assistant.agent = "codex";
         c.assistant.agent_args = {"--yes"};
       }},
      {"screen_context = [true, 10]\n",
       [](config::Config& c) {
         c.screen_context.enabled = true;
         c.screen_context.interval_secs = 10;
       }},
      {"desktop_context = [true, false, true, [\"firefox\"], []]\n",
       [](config::Config& c) {
         c.desktop_context = {true, false, true, {"firefox"}, {}};
       }},
      // Elements past the last key are not looked at.
      {"mobile_capture = [true, \"/phone\", \"more\", 1]\n", [](config::Config& c) { c.mobile_capture = {true, "/phone"}; }},
      {"knowledge = [true, \"~/kb\", \"para\"]\n",
       [](config::Config& c) {
         c.knowledge.enabled = true;
         c.knowledge.path = base::home_dir() / "kb";
         c.knowledge.adapter = "para";
       }},
      {"global_hotkey = [true]\n", [](config::Config& c) { c.global_hotkey.shortcut_enabled = true; }},
      {"ui = [\"zh\", \"bottom_left\", false, [1, 2]]\n",
       [](config::Config& c) {
         c.ui.language = "zh";
         c.ui.dictation_hud_anchor = "bottom_left";
         c.ui.recording_pill = false;
         c.ui.recording_pill_position = std::array<double, 2>{1.0, 2.0};
       }},
      {"calendar = [\"google\", [\"google\"], [], [], \"client\", []]\n",
       [](config::Config& c) {
         c.calendar.provider = "google";
         c.calendar.sources = {"google"};
         c.calendar.google_client_id = "client";
         c.calendar.selected_calendar_ids = std::vector<std::string>{};
       }},
      {"[dictation]\npolish = [\"openai\", \"gpt-4o-mini\", [true, \"clean\"]]\n",
       [](config::Config& c) {
         c.dictation.polish.provider = "openai";
         c.dictation.polish.model = "gpt-4o-mini";
         c.dictation.polish.modes.enabled = true;
         c.dictation.polish.modes.email = "clean";
       }},
  };
  for (const auto& c : cases) {
    auto r = config::parse_document(c.text);
    ASSERT_TRUE(r) << c.text << r.error().message;
    config::Config want;
    c.want(want);
    EXPECT_EQ(*r, want) << c.text;
  }
}

TEST_F(AppSections, ArrayElementErrorsNameTheKeyTheyFill) {
  const std::pair<const char*, const char*> cases[] = {
      {"watch = [5]\n", "invalid type: integer `5`, expected a sequence at watch.paths"},
      {"screen_context = [true, -1]\n",
       "invalid value: integer `-1`, expected u64 at screen_context.interval_secs"},
      {"ui = [\"en\", \"top_left\", true, [1]]\n",
       "invalid length 1, expected an array of length 2 at ui.recording_pill_position"},
      {"calendar = [1]\n", "invalid type: integer `1`, expected a string at calendar.provider"},
      {"[dictation]\npolish = [\"none\", \"\", [1]]\n",
       "invalid type: integer `1`, expected a boolean at dictation.polish.modes.enabled"},
  };
  for (const auto& [text, want] : cases) {
    auto r = config::parse_document(text);
    ASSERT_FALSE(r) << text;
    std::string path;
    for (const auto& k : r.error().path) path += (path.empty() ? "" : ".") + k;
    EXPECT_EQ(r.error().message + " at " + path, want) << text;
  }
}

TEST_F(AppSections, ASectionWrittenAsAnArrayIsSavedAsATableOnlyWhenItChanges) {
  TempDir dir;
  const auto path = dir / "config.toml";
  test_support::write_text(path, "# mine\nwatch = [[\"/in\"], [\"wav\"]] # by position\nglobal_hotkey = [true]\n");
  auto loaded = config::Config::load_strict_from(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->watch.extensions, std::vector<std::string>{"wav"});

  loaded->watch.diarize = true;
  ASSERT_TRUE(loaded->save_to(path));
  std::string text = test_support::read_text(path);
  EXPECT_NE(text.find("global_hotkey = [true]\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("watch = ["), std::string::npos) << text;
  auto back = config::Config::load_strict_from(path);
  ASSERT_TRUE(back) << back.error().message() << "\n" << text;
  EXPECT_EQ(*back, *loaded) << text;
}

// ---- What the values mean to their users --------------------------------------------

TEST_F(AppSections, WatchedFilesAreTakenByExtension) {
  WatchConfig defaults;
  WatchConfig upper;
  upper.extensions = {"WAV"};
  WatchConfig dotted;
  dotted.extensions = {".wav"};
  WatchConfig none;
  none.extensions = {};
  const std::tuple<const WatchConfig*, const char*, bool> cases[] = {
      {&defaults, "/in/call.m4a", true},
      {&defaults, "/in/call.M4A", true},
      {&defaults, "call.tar.webm", true},
      {&defaults, "/in/..wav", true},
      {&defaults, "/in/call.flac", false},
      {&defaults, "/in/.wav", false},  // a hidden file without an extension
      {&defaults, "/in/wav", false},
      {&defaults, "/in/call.", false},
      {&upper, "memo.wav", true},
      {&dotted, "memo.wav", false},
      {&none, "memo.wav", false},
  };
  for (const auto& [watch, file, want] : cases) EXPECT_EQ(watch->accepts(file), want) << file;
}

TEST_F(AppSections, DroppedFilesBecomeMeetingsByDurationElseByType) {
  struct Case {
    const char* type;
    std::uint64_t threshold;
    std::optional<double> duration;
    bool meeting;
  };
  const Case cases[] = {
      {"memo", 120, 119.9, false},  // whole seconds: 119 is below 120
      {"memo", 120, 120.0, true},
      {"meeting", 120, 30.0, false},         // a known duration wins over the type
      {"meeting", 120, std::nullopt, true},  // not probed: the type decides
      {"Meeting", 120, std::nullopt, false},
      {"memo", 120, NAN, false},
      {"meeting", 0, 5.0, true},  // no threshold: the type alone
      {"memo", 0, 3600.0, false},
  };
  for (const auto& c : cases) {
    WatchConfig watch;
    watch.type = c.type;
    watch.dictation_threshold_secs = c.threshold;
    EXPECT_EQ(watch.is_meeting(c.duration), c.meeting)
        << c.type << " " << c.threshold << " " << c.duration.value_or(-1);
  }
}

TEST_F(AppSections, KnowledgeAdapterAndConfidence) {
  using Adapter = KnowledgeConfig::Adapter;
  using Confidence = KnowledgeConfig::Confidence;
  const std::pair<const char*, std::expected<Adapter, std::string>> adapters[] = {
      {"wiki", Adapter::Wiki},
      {"PARA", Adapter::Para},
      {"Obsidian", Adapter::Obsidian},
      {"Notion", std::unexpected("unknown knowledge adapter 'notion' — valid options: wiki, para, obsidian")},
      {" wiki", std::unexpected("unknown knowledge adapter ' wiki' — valid options: wiki, para, obsidian")},
  };
  for (const auto& [text, want] : adapters) {
    KnowledgeConfig k;
    k.adapter = text;
    const auto got = k.adapter_kind();
    const std::expected<Adapter, std::string> shown =
        got ? std::expected<Adapter, std::string>(*got) : std::unexpected(got.error().text());
    EXPECT_EQ(shown, want) << text;
  }
  const std::pair<const char*, Confidence> levels[] = {
      {"tentative", Confidence::Tentative}, {"inferred", Confidence::Inferred}, {"strong", Confidence::Strong},
      {"explicit", Confidence::Explicit},   {"Tentative", Confidence::Strong},  {"", Confidence::Strong},
  };
  for (const auto& [text, want] : levels) {
    KnowledgeConfig k;
    k.min_confidence = text;
    EXPECT_EQ(k.min_confidence_level(), want) << text;
  }
  EXPECT_LT(Confidence::Tentative, Confidence::Explicit);
}

TEST_F(AppSections, LegacyQmdSearch) {
  EXPECT_FALSE(SearchConfig{}.holds_legacy_qmd());
  EXPECT_TRUE((SearchConfig{"qmd", std::nullopt}.holds_legacy_qmd()));
  EXPECT_FALSE((SearchConfig{"QMD", std::nullopt}.holds_legacy_qmd()));
  EXPECT_TRUE((SearchConfig{"builtin", ""}.holds_legacy_qmd()));
}

// ---- The whole file --------------------------------------------------------------------

TEST_F(AppSections, EverySettingOfTheseSectionsSurvivesAWholeFileRoundTrip) {
  config::Config c;
  c.calendar.enabled = true;
  c.calendar.provider = " google";
  c.calendar.sources = {"google", "Outlook"};
  c.calendar.selection_sources = {"macos"};
  c.calendar.google_accounts = {{"acc-1", "ada@example.com"}};
  c.calendar.google_client_id = "123.apps.example";
  c.calendar.selected_calendar_ids = std::vector<std::string>{};
  c.calendar.reminder_enabled = false;
  c.calendar.reminder_minutes = -5;
  c.calendar.use_event_title_for_meeting_title = true;
  c.calendar.ignore_title_contains = {"Focus", ""};
  c.calendar.require_attendees_or_url = true;
  c.calendar.organization_logos = true;
  c.dictation.polish = {"ollama", "llama3", {true, " FORMAL ", "off", "literal", "list"}};
  c.knowledge = {true, "/srv/kb", "para", "x", "codex", "changes.md", "toc.md", "explicit"};
  c.search = {"qmd", ""};
  c.mobile_capture = {true, "/home/ada/Phone Inbox"};
  c.global_hotkey = {true, "Ctrl+Alt+R"};
  c.watch = {{"/in", "relative/dir"}, {}, "meeting", true, true, 0, 0};
  c.daily_notes = {true, "/srv/Journal"};
  c.ui = {"pt-BR", "bottom_right", false, std::array<double, 2>{-12.5, 0.0}, false, true,
          std::array<double, 2>{480.0, 600.0}, std::array<double, 2>{1e-3, 1e9}};
  c.desktop_context = {true, false, true, {"firefox"}, {"org.keepassxc.KeePassXC", "org.keepassxc.KeePassXC"}};
  c.screen_context = {true, 0, true};
  c.voice_live.mcp_servers = {{}, {"git", "mcp-git", {"--repo", "~/src"}, {"log"}, 4}};
  c.automations.webhooks = {{"w1", "Team", "https://hooks.example.com/a", false, "HOOK_SECRET"},
                            {"w2", "Local", "http://127.0.0.1:9000", true, std::nullopt}};
  c.assistant = {"codex", {"--model", "o3", ""}};

  auto text = config::write_document(c);
  ASSERT_TRUE(text) << text.error().message;
  auto back = config::parse_document(*text);
  ASSERT_TRUE(back) << back.error().message << "\n" << *text;
  EXPECT_EQ(*back, c) << *text;
  EXPECT_EQ(config::write_document(*back).value_or(""), *text);
}

}  // namespace
}  // namespace orvane::config
