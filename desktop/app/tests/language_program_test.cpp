// The release `pellum-app` under Xvfb: Português chosen in Settings › General, as an
// assistive technology chooses it, relabels the tray's menu (read over D-Bus) and the
// main window's menu bar (read over AT-SPI) while the program runs, with no restart.
// A home set to Portuguese from the start shows the popover, a recording's libreta and
// the "Pellum is recording" notice (a message window: the bus has no notification
// service) in Portuguese. And the texts the program hands the pages to show (the
// palette's commands, the recording's error sentences, a refused install's) are in the
// catalogs the program serves.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_home.hpp"
#include "orvane/agents/palette_action.hpp"
#include "orvane/base/error.hpp"
#include "orvane/desktop_assets/serve.hpp"
#include "atspi_page.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app::language_program_test {
namespace {

using testing::AppHome;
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

TEST(LanguageProgram, PortugueseRelabelsTheTrayAndTheMenuBarWithoutARestart) {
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
  std::string words;
  const bool chosen = wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        x.chord({0xffe3, ','});
        testing::press_accessible_named(app.pid, "General");
        testing::press_accessible_named(app.pid, "Português (Brasil)");
        words = testing::accessible_words(app.pid);
        return words.find("\nGeral\n") != std::string::npos;
      },
      90s);
  ASSERT_TRUE(chosen) << words;

  // The tray: its own entries, the console's and the quit entry.
  for (const char* portuguese : {"Abrir o Pellum", "Abrir o Console", "Iniciar gravação", "Sair do Pellum"})
    EXPECT_TRUE(wait_for([&] { return labelled(portuguese).has_value(); }, 30s)) << portuguese;
  EXPECT_FALSE(labelled("Open Pellum").has_value());

  // The menu bar: a title and items of three menus.
  const std::map<std::string, std::string> expected = {{"app-open-main", "Abrir o Pellum"},
                                                       {"app-open-console", "Abrir o Console"},
                                                       {"app-quit", "Sair do Pellum"},
                                                       {"app-open-settings", "Ajustes…"},
                                                       {"window-bring-all-to-front", "Trazer tudo para a frente"}};
  std::map<std::string, std::string> seen;
  EXPECT_TRUE(wait_for([&] { return (seen = menu_item_names(app.pid, expected)) == expected; }, 30s))
      << [&] {
           std::string shown;
           for (const auto& [id, name] : seen) shown += id + "=" + name + "\n";
           return shown;
         }();
  words = testing::accessible_words(app.pid);
  EXPECT_NE(words.find("\nArquivo\n"), std::string::npos) << words;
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
  const bool opened = wait_for(
      [&] {
        if ((popover = testing::window_sized(x, 340, 600))) return true;
        if (const auto open = labelled("Abrir o painel rápido")) tray.click(*owner, open->id);
        return wait_for([&] { return (popover = testing::window_sized(x, 340, 600)).has_value(); }, 10s);
      },
      60s);
  ASSERT_TRUE(opened) << "the tray's Abrir o painel rápido showed no popover";
  // A popover shown again first shows the frame it was hidden with, then draws what it
  // reads now: the picture kept is the first one after that.
  std::optional<testing::Shot> first, shot;
  EXPECT_TRUE(wait_for([&] { return (first = testing::shoot(x, *popover)) && testing::shows_a_page(*first); }, 30s));
  EXPECT_TRUE(wait_for([&] { return first && (shot = testing::shoot(x, *popover)) && shot->pixels != first->pixels; }, 30s));
  if (shot) testing::keep_png(*shot, std::filesystem::path(PELLUM_BUILD_DIR) / "artefacts" / "ui-windows" / "popover-pt-BR.png");

  if (const auto stop = labelled("Parar gravação")) tray.click(*owner, stop->id);
}

// Each of `texts` is a key of both catalogs the program serves: a text they lack stays
// English in every language.
void expect_in_both_catalogs(const std::vector<std::string>& texts) {
  for (const char* catalog : {"/locales/pt-BR.js", "/locales/zh-CN.js"}) {
    const auto served = desktop_assets::serve(catalog);
    ASSERT_TRUE(served.has_value()) << catalog;
    ASSERT_EQ(served->key, catalog);
    for (const std::string& text : texts)
      EXPECT_NE(served->body.find(fmt::format("\"{}\":", text)), std::string::npos) << catalog << ": " << text;
  }
}

// The palette shows the program's titles and descriptions through the page catalogs.
TEST(LanguageCatalogs, EveryPaletteCommandReadsInBothLanguages) {
  std::vector<std::string> texts;
  for (const auto& command : agents::palette::commands()) {
    texts.emplace_back(command.title);
    texts.emplace_back(command.description);
  }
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

}  // namespace
}  // namespace orvane::desktop_app::language_program_test
