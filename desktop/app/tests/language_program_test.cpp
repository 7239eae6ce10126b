// The release `pellum-app` under Xvfb: Português chosen in Settings › General, as an
// assistive technology chooses it, relabels the tray's menu (read over D-Bus), the main
// window's menu bar and the libreta and the console open then (read over AT-SPI) while
// the program runs, with no restart, and English takes them back; Today's Recent and
// the Library's files left out follow it too. A home set to Portuguese from the start
// shows the popover, a recording's libreta and the "Pellum is recording" notice (a
// message window: the bus has no notification service) in Portuguese. And the texts the program hands the pages to show (the palette's commands
// as it answers them, the recording's error sentences, a refused install's, the kinds of
// note) are in the catalogs the program serves, as are the titles and bodies of every
// notice it posts and the texts of its menus and window titles, read from its sources.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_home.hpp"
#include "orvane/agents/palette_action.hpp"
#include "orvane/agents_import/palette.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/page_catalog.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/pattern.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_assets/serve.hpp"
#include "orvane/desktop_shortcuts/palette_rows.hpp"
#include "orvane/dictation_session/startup.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/test_support/env.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app::language_program_test {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::act_until;
using testing::wait_for;
using namespace std::chrono_literals;

// The names of process `pid`'s menu items whose ids are asked, by id.
std::map<std::string, std::string> menu_item_names(int pid, const std::map<std::string, std::string>& asked) {
  std::map<std::string, std::string> names;
  testing::walk_accessible(pid, [&](AtspiAccessible* node) {
    if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_MENU_ITEM) return false;
    gchar* id = atspi_accessible_get_accessible_id(node, nullptr);
    const std::string own = id != nullptr ? id : "";
    g_free(id);
    if (!asked.contains(own)) return false;
    gchar* name = atspi_accessible_get_name(node, nullptr);
    names[own] = name != nullptr ? name : "";
    g_free(name);
    return names.size() == asked.size();
  });
  return names;
}

// Chooses a language in Settings › General as a keyboard user does: Settings asked for
// from the menu bar, its section named `general` (in the language before), the language
// list of whichever window shows Settings (the console's or the main window's, `main`)
// focused and `typed` pressed there, until the section reads `then`. End chooses the last
// language (Português), Home and Down the one after "System default" (English): keys that
// choose the same however often they are pressed. (Its options are read out on a quiet
// machine, but on one busy with the whole suite WebKit left every list's options out of
// the accessibility tree for minutes.) Settings, then its section, are each asked for
// once and waited for, and asked again only after a patience that grows: asked at each
// look, they were drawn afresh each time, and on a busy machine the list never stood long
// enough to be chosen in. What went wrong, if anything.
constexpr std::uint32_t home_key = 0xff50, end_key = 0xff57, down_key = 0xff54;
std::string choose_language(int pid, test_support::XcbKeyboard& x, xcb_window_t main,
                            const std::vector<std::uint32_t>& typed, const std::string& general,
                            const std::string& then) {
  const auto named = [&](const std::string& name) { return testing::has_accessible_named(pid, name); };
  const auto list = [&]() -> std::string {
    for (const char* id : {"settings-language", "set-ui-language"})
      if (!testing::words_of_id(pid, id).empty()) return id;
    return {};
  };
  if (!act_until(
          [&] {
            // The welcome, which may come late on a busy machine, put off first.
            testing::press_accessible_named(pid, "Later");
            testing::press_accessible_id(pid, "app-open-settings");
          },
          [&] { return named(general) || !list().empty(); }))
    return "Settings showed no " + general;
  if (list().empty() && !act_until([&] { testing::press_accessible_named(pid, general); }, [&] { return !list().empty(); }))
    return general + " showed no language list";
  if (!act_until(
          [&] {
            const std::string id = list();
            const auto window = id == "settings-language" ? testing::window_titled(x, "Pellum Console")
                                                          : std::optional<xcb_window_t>(main);
            if (id.empty() || !window) return;
            xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *window, XCB_CURRENT_TIME);
            if (!wait_for([&] { return testing::focused_id(pid, id, true); })) return;
            for (const std::uint32_t key : typed) x.chord({key});
          },
          [&] { return named(then); }))
    return "the keys in the list showed no " + then + ": " + testing::words_of_id(pid, list());
  return {};
}

// Português chosen in the main window's Settings reaches the tray, the menu bar and the
// libreta and the console already open, with the libreta's time of day in the language's
// words; English chosen again takes each back.
TEST(LanguageProgram, PortugueseRelabelsTheTrayTheMenuBarAndTheOpenWindowsWithoutARestart) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  AppHome home;
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(bus)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus tray(bus);
  ASSERT_TRUE(tray.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = tray.tray_owner(app.pid)).has_value(); }, 90s));
  const auto labelled = [&](const std::string& label) { return testing::entry_labelled(tray.menu_of(*owner), label); };
  ASSERT_TRUE(labelled("Open Pellum").has_value());

  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));
  // A new note's libreta from Ctrl+N, and the console from the tray.
  ASSERT_TRUE(act_until(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        x.chord({0xffe3, 'n'});
      },
      [&] { return testing::window_sized(x, 360, 440).has_value(); }));
  ASSERT_TRUE(act_until(
      [&] {
        if (const auto open = labelled("Open Console")) tray.click(*owner, open->id);
      },
      [&] { return !testing::words_of_id(app.pid, "readiness-chip").empty(); }));
  // What the windows show: the libreta's bar, the console's header chip, and the time
  // chip's line among the words of them all (no other window shows a time here).
  const auto shown = [&] {
    // The Coach's introduction, which a new home's console shows once it has stood a
    // moment (late on a busy machine) and which leaves the rest of the console out of
    // the accessibility tree while it is open, is put off whenever it has come.
    (void)testing::press_named_in(app.pid, "Pellum Console", "Not now");
    (void)testing::press_named_in(app.pid, "Pellum Console", "Agora não");
    const testing::HeldNodes documents = testing::web_documents(app.pid);
    return std::array{testing::words_of_id(documents, "pin"), testing::words_of_id(documents, "readiness-chip"),
                      testing::accessible_words(app.pid)};
  };
  const base::text::Pattern a_time(R"((?m)^\d{1,2}:\d\d\b)"), in_english(R"((?m)^\d{1,2}:\d\d [AP]M$)");
  std::array<std::string, 3> now;
  ASSERT_TRUE(wait_for([&] {
    return (now = shown())[0] == "Keep on top\n" && now[1] == "Readiness\n" && a_time.matches(now[2]);
  })) << now[0] << now[1] << now[2];

  // The language chosen in Settings › General, opened from the menu bar, as a keyboard
  // user chooses it.
  const auto change = [&](const std::vector<std::uint32_t>& typed, const std::string& general,
                          const std::string& then) { return choose_language(app.pid, x, *main, typed, general, then); };
  ASSERT_EQ(change({end_key}, "General", "Geral"), "") << testing::accessible_words(app.pid);

  // The tray: its own entries, the console's and the quit entry.
  for (const char* portuguese : {"Abrir o Pellum", "Abrir o Console", "Iniciar gravação", "Sair do Pellum"})
    EXPECT_TRUE(wait_for([&] { return labelled(portuguese).has_value(); }, 90s)) << portuguese;
  EXPECT_FALSE(labelled("Open Pellum").has_value());

  // The menu bar: a title and items of three menus.
  const std::map<std::string, std::string> expected = {{"app-open-main", "Abrir o Pellum"},
                                                       {"app-open-console", "Abrir o Console"},
                                                       {"app-quit", "Sair do Pellum"},
                                                       {"app-open-settings", "Ajustes…"},
                                                       {"window-bring-all-to-front", "Trazer tudo para a frente"}};
  std::map<std::string, std::string> seen;
  EXPECT_TRUE(wait_for([&] { return (seen = menu_item_names(app.pid, expected)) == expected; }, 90s))
      << [&] {
           std::string names;
           for (const auto& [id, name] : seen) names += id + "=" + name + "\n";
           return names;
         }();
  EXPECT_NE(testing::accessible_words(app.pid).find("\nArquivo\n"), std::string::npos);

  // The windows open before the change.
  EXPECT_TRUE(wait_for([&] { return (now = shown())[0] == "Manter no topo\n" && now[1] == "Prontidão\n"; }, 90s))
      << now[0] << now[1];
  EXPECT_TRUE(wait_for(
      [&] {
        now = shown();
        return a_time.matches(now[2]) && !in_english.matches(now[2]);
      },
      90s))
      << now[2];

  ASSERT_EQ(change({home_key, down_key}, "Geral", "General"), "") << testing::accessible_words(app.pid);
  EXPECT_TRUE(wait_for([&] { return (now = shown())[0] == "Keep on top\n" && now[1] == "Readiness\n"; }, 90s))
      << now[0] << now[1];
  EXPECT_TRUE(wait_for([&] { return labelled("Open Pellum").has_value(); }, 90s));
}

// Português chosen in Settings while the program runs: Today's Recent says its rows'
// own words in Portuguese (their day, the count of the people their names leave out),
// and the Library names a file it leaves out with Portuguese words, its path and the
// command that removes it as the program wrote them.
TEST(LanguageProgram, TodaysRecentAndTheLibrarysLeftOutFilesFollowTheLanguageChosen) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  std::ofstream(home.meetings() / "2026-02-10-budget.md")
      << "---\ntitle: \"Budget review\"\ntype: meeting\ndate: 2026-02-10T09:00:00Z\n"
         "attendees: [\"Bruno Alves\", \"Caio Lima\", \"Dora Reis\", \"Eva Sousa\"]\n---\n\n## Summary\n\nWe set it.\n";
  const fs::path plain = home.meetings() / "plain.md";
  std::ofstream(plain) << "Just some words.\n";
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));
  const auto keys = [&](std::vector<std::uint32_t> chord) {
    xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
    x.chord(chord);
  };
  std::string words;
  const auto today_reads = [&](const std::vector<std::string>& all) {
    return act_until(
        [&] {
          testing::press_accessible_named(app.pid, "Later");
          keys({0xffe3, '1'});
        },
        [&] {
          words = testing::accessible_words(app.pid);
          return std::all_of(all.begin(), all.end(), [&](const std::string& w) { return words.find(w) != std::string::npos; });
        });
  };
  ASSERT_TRUE(today_reads({"Budget review", "Bruno, Caio", "& 2 others", "Feb 10"})) << words;

  ASSERT_EQ(choose_language(app.pid, x, *main, {end_key}, "General", "Geral"), "") << testing::accessible_words(app.pid);
  EXPECT_TRUE(today_reads({"Budget review", "Bruno, Caio", "e mais 2", "10 de fev."})) << words;
  EXPECT_EQ(words.find("& 2 others"), std::string::npos) << words;
  EXPECT_EQ(words.find("Feb 10"), std::string::npos) << words;

  const std::string said = plain.string() + ": não tem front matter, então fica de fora; conserte-o ou remova a nota com `pellum delete " +
                           base::text::shell_quote(plain.string()) + " --force`";
  EXPECT_TRUE(act_until([&] { keys({0xffe3, '2'}); },
                        [&] { return (words = testing::accessible_words(app.pid)).find(said) != std::string::npos; }))
      << said << "\n" << words;
}

// Every line of `words` among `lines`, each a whole line.
std::vector<std::string> lines_among(const std::string& words, const std::vector<std::string>& lines) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (("\n" + words).find("\n" + line + "\n") != std::string::npos) found.push_back(line);
  return found;
}

TEST(LanguageProgram, InPortugueseThePopoverTheLibretaAndTheRecordingNoticeReadInPortuguese) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"remind\"\n[live_transcript]\nrecording_sidecar = false\n[ui]\nlanguage = \"pt-BR\"\n"));
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(bus)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus tray(bus);
  ASSERT_TRUE(tray.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = tray.tray_owner(app.pid)).has_value(); }, 90s));
  const auto labelled = [&](const std::string& label) { return testing::entry_labelled(tray.menu_of(*owner), label); };
  std::string words;
  // Each of `portuguese` shows in the program's windows, and none of `english`.
  const auto reads = [&](const std::vector<std::string>& portuguese, const std::vector<std::string>& english,
                         const auto& again) {
    return wait_for(
        [&] {
          again();
          words = testing::accessible_words(app.pid);
          return lines_among(words, portuguese).size() == portuguese.size() && lines_among(words, english).empty();
        },
        60s);
  };

  // A recording from the tray: its libreta and the notice that it records.
  EXPECT_TRUE(reads({"Manter no topo", "Abrir no Pellum", "Transcrição ao vivo", "Parar",
                     "O Pellum está gravando. O áudio fica neste computador.", "Fechar"},
                    {"Keep on top", "Open in Pellum", "Live transcript", "Pellum is recording. Audio stays on this computer."},
                    [&] {
                      if (const auto start = labelled("Iniciar gravação"); start && start->enabled)
                        tray.click(*owner, start->id);
                    }))
      << words;
  // The popover, opened from the tray while the recording runs: its web view is not on the
  // accessibility bus, so its picture is kept for people to look at.
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> popover;
  const bool opened = act_until(
      [&] {
        if (testing::window_sized(x, 340, 600)) return;
        if (const auto open = labelled("Abrir o painel rápido")) tray.click(*owner, open->id);
      },
      [&] { return (popover = testing::window_sized(x, 340, 600)).has_value(); });
  ASSERT_TRUE(opened) << "the tray's Abrir o painel rápido showed no popover";
  // A popover shown again first shows the frame it was hidden with, then draws what it
  // reads now: the picture kept is the first one after that.
  std::optional<testing::Shot> first, shot;
  EXPECT_TRUE(wait_for([&] { return (first = testing::shoot(x, *popover)) && testing::shows_a_page(*first); }, 90s));
  EXPECT_TRUE(
      wait_for([&] { return first && (shot = testing::shoot(x, *popover)) && shot->pixels != first->pixels; }, 90s));
  if (shot) testing::keep_png(*shot, std::filesystem::path(PELLUM_BUILD_DIR) / "artefacts" / "ui-windows" / "popover-pt-BR.png");

  if (const auto stop = labelled("Parar gravação")) tray.click(*owner, stop->id);
}

// In Portuguese, a sensitive meeting started and stopped from the tray says where it is
// in Portuguese only: its notice never keeps an English sentence inside Portuguese words.
TEST(LanguageProgram, InPortugueseASensitiveMeetingsNoticeReadsWhollyInPortuguese) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n[ui]\nlanguage = \"pt-BR\"\n";
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(bus)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus tray(bus);
  ASSERT_TRUE(tray.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = tray.tray_owner(app.pid)).has_value(); }, 90s));
  const auto labelled = [&](const std::string& label) { return testing::entry_labelled(tray.menu_of(*owner), label); };
  const auto click = [&](const std::string& label) {
    if (const auto entry = labelled(label); entry && entry->enabled) tray.click(*owner, entry->id);
  };
  ASSERT_TRUE(act_until([&] { click("Reunião sensível"); }, [&] { return labelled("Parar reunião sensível").has_value(); }))
      << "the tray's Reunião sensível started none";
  ASSERT_TRUE(act_until([&] { click("Parar reunião sensível"); }, [&] { return labelled("Reunião sensível").has_value(); }))
      << "the tray's Parar reunião sensível did not end it";
  std::string words;
  const bool said = wait_for([&] {
    words = testing::accessible_words(app.pid);
    return words.find("Está nas suas reuniões, guardada neste computador.") != std::string::npos;
  });
  EXPECT_TRUE(said) << words;
  EXPECT_EQ(words.find("in your meetings, kept on this computer"), std::string::npos) << words;
}

// The two catalogs the program serves, each read as the program reads it for its notices
// and tray times.
struct ServedCatalog {
  std::string key;
  std::string script;
  base::i18n::PageCatalog catalog;
};

const std::vector<ServedCatalog>& served_catalogs() {
  static const std::vector<ServedCatalog> catalogs = [] {
    std::vector<ServedCatalog> read;
    for (const char* key : {"/locales/pt-BR.js", "/locales/zh-CN.js"}) {
      const auto served = desktop_assets::serve(key);
      if (!served || served->key != key) continue;
      read.push_back({key, served->body, base::i18n::parse_page_catalog(key, served->body)});
    }
    return read;
  }();
  return catalogs;
}

// Whether `text` is the catalog's, exactly or by a pattern.
bool in_catalog(const base::i18n::PageCatalog& catalog, const std::string& text) {
  return catalog.strings.contains(text) || base::i18n::page_translation(catalog, text) != text;
}

// Each of `texts` is in both catalogs the program serves: a text they lack stays English
// in every language.
void expect_in_both_catalogs(const std::vector<std::string>& texts) {
  ASSERT_EQ(served_catalogs().size(), 2u);
  for (const ServedCatalog& served : served_catalogs())
    for (const std::string& text : texts) EXPECT_TRUE(in_catalog(served.catalog, text)) << served.key << ": " << text;
}

// Every entry and pattern of the served catalogs is read on the native side: one entry
// per line of the strings and one pattern per "{ re:" of the script.
TEST(LanguageCatalogs, TheProgramReadsTheServedCatalogsWhole) {
  ASSERT_EQ(served_catalogs().size(), 2u);
  for (const ServedCatalog& served : served_catalogs()) {
    const std::string_view script = served.script;
    const auto patterns_at = script.find("\n  patterns:");
    ASSERT_NE(patterns_at, std::string_view::npos) << served.key;
    std::size_t entries = 0, patterns = 0;
    for (std::size_t at = script.find('\n'); at != std::string_view::npos; at = script.find('\n', at + 1)) {
      const std::string_view line = script.substr(at + 1, script.find('\n', at + 1) - at - 1);
      if (at < patterns_at && line.starts_with("    \"")) ++entries;
      if (at > patterns_at && line.starts_with("    { re: ")) ++patterns;
    }
    EXPECT_GT(entries, 2000u) << served.key;
    EXPECT_EQ(served.catalog.strings.size(), entries) << served.key;
    EXPECT_EQ(served.catalog.patterns.size(), patterns) << served.key;
  }
}

// The palette shows the titles and descriptions the program answers, the folder
// actions naming the folder a first start sets, through the page catalogs.
TEST(LanguageCatalogs, EveryPaletteCommandReadsInBothLanguages) {
  agents_import::palette::PaletteList all;
  for (const auto& command : agents::palette::commands()) all.commands.push_back(&command);
  const std::filesystem::path home = "/home/ana";
  const json::Json answer = desktop_shortcuts::palette_dispatch::with_folder_descriptions(
      agents_import::palette::palette_list_json(all), home / ".pellum" / "meetings", home);
  std::vector<std::string> texts;
  for (const auto& command : answer.at("commands")) {
    texts.push_back(command.at("title").get<std::string>());
    texts.push_back(command.at("description").get<std::string>());
  }
  ASSERT_EQ(texts.size(), 2 * agents::palette::commands().size());
  EXPECT_NE(std::ranges::find(texts, "Show ~/.pellum/meetings in the file manager"), texts.end());
  expect_in_both_catalogs(texts);
}

// The problem card on Today shows a failed recording's error by its catalogue sentence,
// and the update strip a refused install by its own: each reads in both languages.
TEST(LanguageCatalogs, EveryRecordingErrorAndTheRefusedInstallReadInBothLanguages) {
  std::vector<std::string> sentences;
  for (const auto& row : base::error::catalogue())
    if (row.area() == "recording") sentences.emplace_back(row.message);
  ASSERT_GE(sentences.size(), 13u);
  sentences.push_back(
      UserError::make("update.install_failed", std::nullopt,
                      "Update install failed: this installation is updated by its package manager.")
          .message);
  expect_in_both_catalogs(sentences);
}

// Once a recording has stopped, the main window's card, the console's notice and the
// notice the program posts say what came of it: every outcome the program reports (the
// table the pages' tests take theirs from) says it in both languages, in its sentence and
// in every title the program gives an outcome itself (a meeting's stays as written).
TEST(LanguageCatalogs, EveryOutcomeOfARecordingReadsInBothLanguages) {
  std::vector<std::string> texts;
  const auto table = nlohmann::json::parse(test_support::read_text(PELLUM_CAPTURE_OUTCOMES));
  for (const auto& row : table.at("outcomes")) texts.push_back(row.at("detail").get<std::string>());
  ASSERT_GE(texts.size(), 10u);
  const auto page = desktop_assets::serve("/scripts/pellum-capture.js");
  ASSERT_TRUE(page);
  const std::string_view script = page->body;
  const auto from = script.find("const CAPTURE_OUTCOME_TITLES = new Set([");
  ASSERT_NE(from, std::string_view::npos);
  const auto to = script.find("]);", from);
  std::size_t titles = 0;
  for (std::size_t at = script.find('\'', from); at < to; at = script.find('\'', script.find('\'', at + 1) + 1)) {
    texts.emplace_back(script.substr(at + 1, script.find('\'', at + 1) - at - 1));
    ++titles;
  }
  ASSERT_GE(titles, 20u);
  expect_in_both_catalogs(texts);
}

// The Library and the console tag a note by its kind's written form: every kind a note
// has reads in both languages.
TEST(LanguageCatalogs, EveryKindOfNoteReadsInBothLanguages) {
  std::vector<std::string> kinds(note::markdown::content_type_forms.begin(), note::markdown::content_type_forms.end());
  expect_in_both_catalogs(kinds);
}

// --- the texts the program's own look-ups are given, read from the desktop's sources -

// The text of a C++ string literal's body, its escapes read.
std::string literal_text(std::string_view body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (body[at] != '\\' || at + 1 >= body.size()) {
      out += body[at];
      continue;
    }
    const char escaped = body[++at];
    if (escaped == 'u' && at + 4 < body.size()) {
      const auto code = static_cast<char32_t>(std::stoul(std::string(body.substr(at + 1, 4)), nullptr, 16));
      base::text::append_utf8(out, code);
      at += 4;
    } else {
      out += escaped == 'n' ? '\n' : escaped;
    }
  }
  return out;
}

// The end of the string literal that opens at `at`.
std::size_t literal_end(std::string_view code, std::size_t at) {
  for (++at; at < code.size() && code[at] != '"'; ++at)
    if (code[at] == '\\') ++at;
  return at;
}

struct GivenText {
  std::string text;
  bool formatted = false;  // a fmt::format text, "{}" standing for its values
  std::string file;
};

// The texts the calls `call` (a pattern ending at the call's opening parenthesis, or the
// brace of a record's initializer) of the desktop's sources are given: the string
// literals among their arguments (not those compared with), and the text constants of
// the file they name.
std::vector<GivenText> texts_given_to(std::string_view call_pattern) {
  const base::text::Pattern call(call_pattern);
  const base::text::Pattern constant(R"re(std::string_view (\w+) = "((?:[^"\\]|\\.)*)")re");
  std::vector<GivenText> texts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PELLUM_SOURCE_DIR "/desktop")) {
    const auto& path = entry.path();
    if (path.extension() != ".cpp" || path.parent_path().filename() != "src") continue;
    const std::string code = test_support::read_text(path);
    std::map<std::string, std::string> constants;
    for (auto found = constant.find(code); found; found = constant.find(code, found->end))
      constants[std::string(*found->group(code, 1))] = literal_text(*found->group(code, 2));
    for (auto found = call.find(code); found; found = call.find(code, found->end)) {
      std::size_t at = found->end;
      const char open = code[found->end - 1], close = open == '{' ? '}' : ')';
      for (int depth = 1; at < code.size() && depth > 0; ++at) {
        if (code[at] == '"') at = literal_end(code, at);
        else if (code[at] == open) ++depth;
        else if (code[at] == close) --depth;
      }
      const std::string_view args = std::string_view(code).substr(found->end, at - 1 - found->end);
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == '"') {
          const std::size_t end = literal_end(args, i);
          const std::string_view before = base::text::trim_end(args.substr(0, i));
          if (!before.ends_with("==") && !before.ends_with("!="))
            texts.push_back({literal_text(args.substr(i + 1, end - i - 1)), before.ends_with("fmt::format("), path.string()});
          i = end;
        } else if (std::isalpha(static_cast<unsigned char>(args[i])) || args[i] == '_') {
          std::size_t end = i;
          while (end < args.size() && (std::isalnum(static_cast<unsigned char>(args[end])) || args[end] == '_')) ++end;
          if (const auto named = constants.find(std::string(args.substr(i, end - i))); named != constants.end())
            texts.push_back({named->second, false, path.string()});
          i = end - 1;
        }
      }
    }
  }
  return texts;
}

// Every text the program hands its menu and window-title look-up reads in both
// languages: each is a key of its built-in catalogues.
TEST(LanguageCatalogs, EveryTrayMenuAndTitleTextReadsInBothLanguages) {
  const auto texts = texts_given_to(R"((?:(?<![\w:])|(?<=i18n::))tr\s*\()");
  ASSERT_GE(texts.size(), 40u);
  for (const auto locale : {base::i18n::UiLocale::PtBr, base::i18n::UiLocale::ZhCn}) {
    base::i18n::set_locale(locale);
    for (const GivenText& given : texts)
      EXPECT_NE(base::i18n::tr(given.text).data(), given.text.data()) << given.file << ": " << given.text;
  }
  base::i18n::set_locale(base::i18n::UiLocale::En);
}

// A failed dictation's notice (the overlay's and the pages' title and advice) reads in
// both languages: every one the program declares, its reason code aside.
TEST(LanguageCatalogs, EveryDictationFailureReadsInBothLanguages) {
  std::vector<std::string> texts;
  for (GivenText& given : texts_given_to(R"(DictationErrorPayload \w+\{)"))
    if (!std::ranges::all_of(given.text, [](unsigned char c) { return std::islower(c) || c == '_'; }))
      texts.push_back(std::move(given.text));
  ASSERT_GE(texts.size(), 16u);
  texts.emplace_back(dictation_session::no_microphone_text);
  expect_in_both_catalogs(texts);
}

// Whether `shown`, what `english` reads as in a language, is that language's whole: no
// three of the English words in a row are left in it (a name, a number or an address may
// be). A translation made of a pattern's fixed words around an English sentence is not.
bool read_whole(const std::string& english, const std::string& shown) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < english.size();) {
    const std::size_t end = std::min(english.find(' ', at), english.size());
    const std::string word = english.substr(at, end - at);
    if (std::ranges::any_of(word, [](unsigned char c) { return std::isalpha(c); })) words.push_back(word);
    at = end + 1;
  }
  for (std::size_t i = 0; i + 2 < words.size(); ++i)
    if (shown.find(words[i] + " " + words[i + 1] + " " + words[i + 2]) != std::string::npos) return false;
  return true;
}

// Every title and body a notice is given as text reads in both languages, through the
// program's own look-up: its built-in catalogue, then the page catalogs. A formatted
// one reads so with a number, a name or an address in its place. What a notice reads as
// is that language's whole, never its words around an English sentence.
TEST(LanguageCatalogs, EveryNoticeTheProgramPostsReadsInBothLanguages) {
  const auto texts = texts_given_to(R"((?<![\w])notify\s*\()");
  ASSERT_GE(texts.size(), 40u);
  ASSERT_EQ(served_catalogs().size(), 2u);
  base::i18n::use_page_catalogs(served_catalogs()[0].script, served_catalogs()[1].script);
  for (const auto locale : {base::i18n::UiLocale::PtBr, base::i18n::UiLocale::ZhCn}) {
    base::i18n::set_locale(locale);
    const auto& catalog = served_catalogs()[locale == base::i18n::UiLocale::PtBr ? 0 : 1].catalog;
    for (const GivenText& notice : texts) {
      std::vector<std::string> shown{notice.text};
      if (notice.formatted) {
        shown.clear();
        for (const char* value : {"30", "Zoom", "pellum.app"}) {
          std::string text = notice.text;
          base::text::replace_all(text, "{}", value);
          shown.push_back(std::move(text));
        }
      }
      const bool reads = std::ranges::any_of(shown, [&](const std::string& text) {
        return base::i18n::translate(text) != text || catalog.strings.contains(text);
      });
      EXPECT_TRUE(reads) << notice.file << ": " << notice.text;
      for (const std::string& text : shown) {
        const std::string read = base::i18n::translate(text);
        if (read == text || catalog.strings.contains(text)) continue;
        EXPECT_TRUE(read_whole(text, read)) << notice.file << ": " << text << "\nreads as: " << read;
      }
    }
  }
  EXPECT_EQ(base::i18n::translate("Your notes are ready."), "你的笔记已准备好。");
  base::i18n::set_locale(base::i18n::UiLocale::En);
}

}  // namespace
}  // namespace orvane::desktop_app::language_program_test
