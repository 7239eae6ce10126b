// The application menu bar over an in-memory shell: its entries as a table, which of
// them this build enables, their texts in the interface language, and what each id
// does.
#include "orvane/desktop_tray/app_menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/base/i18n.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"

namespace orvane::desktop_tray::main {

using desktop_state::main::EntryState;
using desktop_state::main::MenuEntry;

namespace {

using desktop_test_support::FakeShell;
using Kind = MenuEntry::Kind;
using A = desktop_state::main::StandardAction;

// One line per entry: "id|label|accelerator" for items, "=label|accelerator" for the
// toolkit's own, "-" for separators.
std::vector<std::string> lines(const desktop_state::main::Submenu& submenu) {
  std::vector<std::string> out;
  for (const MenuEntry& e : submenu.entries) {
    if (e.kind == Kind::separator) out.push_back("-");
    else if (e.kind == Kind::standard) out.push_back("=" + e.label + "|" + e.accelerator);
    else out.push_back(e.id + "|" + e.label + "|" + e.accelerator);
  }
  return out;
}

const MenuEntry* find(const desktop_state::main::AppMenu& menu, std::string_view id) {
  for (const auto& submenu : menu.submenus)
    for (const auto& e : submenu.entries)
      if (e.id == id) return &e;
  return nullptr;
}

AppMenuOptions everything() { return {"Pellum", true, true, true, true}; }

TEST(AppMenu, SixSubmenusInOrderWithTheirEntriesAndAccelerators) {
  const desktop_state::main::AppMenu menu = build_app_menu(everything());
  ASSERT_EQ(menu.submenus.size(), 6u);
  using L = std::vector<std::string>;
  const std::vector<std::pair<std::string, L>> expected = {
      {"Pellum",
       {"app-show-about|About Pellum|", "-", "app-open-settings|Settings…|<Control>comma",
        "app-check-for-updates|Check for Updates…|", "-",
        "=Hide Pellum|", "-", "app-quit|Quit Pellum|<Control>q"}},
      {"File",
       {"app-open-main|Open Pellum|<Control>o", "app-open-console|Open Console|", "app-new-note|New Note|<Control>n", "-",
        "app-add-note|Add Note…|<Control><Shift>n", "app-open-meetings-folder|Show Meetings in Files|", "-",
        "tray-record|Start Recording|", "tray-stop|Stop Recording|", "tray-paste-summary|Copy Latest Summary|", "-",
        "=Close Window|<Control>w"}},
      {"Edit",
       {"=Undo|<Control>z", "=Redo|<Control><Shift>z", "-", "=Cut|<Control>x", "=Copy|<Control>c",
        "=Paste|<Control>v", "=Select All|<Control>a"}},
      {"View", {"=Full Screen|F11"}},
      {"Window", {"=Minimize|", "=Maximize|", "-", "window-bring-all-to-front|Bring All to Front|", "=Close Window|<Control>w"}},
      {"Help", {"app-show-whats-new|What’s New in Pellum|", "-", "help-open-website|Pellum Website|",
                "help-open-support|Get Help…|"}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(menu.submenus[i].title, expected[i].first);
    EXPECT_EQ(lines(menu.submenus[i]), expected[i].second) << expected[i].first;
  }
  // Each standard entry does what its text says.
  const auto& edit = menu.submenus[2].entries;
  EXPECT_EQ(edit[0].action, A::undo);
  EXPECT_EQ(edit[6].action, A::select_all);
  EXPECT_EQ(menu.submenus[3].entries[0].action, A::full_screen);
  EXPECT_EQ(menu.submenus[4].entries[1].action, A::maximize);
  EXPECT_EQ(menu.submenus[1].entries.back().action, A::close_window);
  ASSERT_EQ(menu.keys.size(), 1u);
  EXPECT_EQ(menu.keys[0].accelerator, "Escape");
  EXPECT_EQ(menu.keys[0].action, A::close_window);
}

TEST(AppMenu, WhatTheBuildLacksIsDisabledAndTheTrayEntriesNeedTheTrayHandler) {
  struct Case {
    AppMenuOptions options;
    std::vector<std::string> disabled;
    bool tray;
  };
  const std::vector<Case> cases = {
      {everything(), {}, true},
      {{"Pellum", false, false, false, false},
       {"app-check-for-updates", "app-new-note", "help-open-website", "help-open-support"},
       false},
      {{"Pellum", true, false, true, true}, {"app-new-note"}, true},
  };
  for (const Case& c : cases) {
    const desktop_state::main::AppMenu menu = build_app_menu(c.options);
    std::vector<std::string> disabled;
    for (const auto& submenu : menu.submenus)
      for (const auto& e : submenu.entries)
        if (e.kind != Kind::separator && !e.enabled) disabled.push_back(e.id);
    EXPECT_EQ(disabled, c.disabled);
    EXPECT_EQ(find(menu, "tray-stop") != nullptr, c.tray);
  }
}

TEST(AppMenu, IdsAreKebabCaseWithAnAreaAndUnique) {
  const desktop_state::main::AppMenu menu = build_app_menu(everything());
  std::vector<std::string> ids;
  for (const auto& submenu : menu.submenus)
    for (const auto& e : submenu.entries) {
      if (e.kind != Kind::item) continue;
      ids.push_back(e.id);
      const auto dash = e.id.find('-');
      ASSERT_NE(dash, std::string::npos) << e.id;
      const std::string area = e.id.substr(0, dash);
      EXPECT_TRUE(area == "app" || area == "help" || area == "window" || area == "tray") << e.id;
      EXPECT_TRUE(std::all_of(e.id.begin(), e.id.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }))
          << e.id;
    }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(AppMenu, LabelsFollowTheInterfaceLanguageAndUntranslatedOnesStayEnglish) {
  base::i18n::set_locale(base::i18n::UiLocale::PtBr);
  const desktop_state::main::AppMenu menu = build_app_menu(everything());
  base::i18n::set_locale(base::i18n::UiLocale::En);
  EXPECT_EQ(menu.submenus[1].title, "Arquivo");
  EXPECT_EQ(find(menu, "app-open-settings")->label, "Ajustes…");
  EXPECT_EQ(find(menu, "help-open-website")->label, "Site do Pellum");
  EXPECT_EQ(find(menu, "app-show-about")->label, "Sobre o Pellum");
  EXPECT_EQ(find(menu, "tray-record")->label, "Iniciar gravação");
  EXPECT_EQ(find(menu, "app-open-meetings-folder")->label, "Mostrar reuniões em Arquivos");
  EXPECT_EQ(find(menu, "app-open-main")->label, "Abrir o Pellum");
  EXPECT_EQ(menu.submenus[0].entries[5].label, "Ocultar o Pellum");
  EXPECT_EQ(menu.submenus[0].title, "Pellum") << "the application's own name";
}

// The services of one test: every call is written down.
struct Recorded {
  std::vector<std::string> calls;
  bool recording = false;
  bool libreta_focused = false;
  bool stop_refused = false;
  desktop_main::commands::QuitState quit_state;

  AppMenuServices services() {
    AppMenuServices s;
    s.quit.state = &quit_state;
    s.quit.recording_running = [this] { return recording; };
    s.quit.request_recording_stop = [this]() -> std::expected<void, desktop_state::DesktopError> {
      calls.push_back("stop recording");
      if (stop_refused) return desktop_state::desktop_error("Not recording");
      recording = false;
      return {};
    };
    s.quit.poll_interval = std::chrono::milliseconds(1);
    s.check_for_updates = [this] { calls.push_back("check for updates"); };
    s.libreta_focused = [this] { return libreta_focused; };
    s.libreta_open_in_app = [this] { calls.push_back("libreta open in app"); };
    s.libreta_new_note = [this] { calls.push_back("libreta new note"); };
    s.meetings_folder = [] { return std::string("/home/u/meetings"); };
    s.website = "https://pellum.example";
    s.notify = [this](std::string_view title, std::string_view body) {
      calls.push_back(fmt::format("notify {} / {}", title, body));
    };
    s.tray_action = [this](std::string_view id) { calls.push_back(fmt::format("tray {}", id)); };
    return s;
  }
};

std::vector<std::string> events(const FakeShell& shell) {
  std::vector<std::string> out;
  for (const auto& e : shell.emitted()) out.push_back(e.event + " " + e.payload);
  return out;
}

bool shows_main(const FakeShell& shell) { return shell.called("show main") && shell.called("focus main"); }

TEST(AppMenuEvents, EachIdDoesItsAction) {
  struct Case {
    std::string id;
    bool main_shown;
    std::vector<std::string> events;
    std::vector<std::string> services;
    std::vector<std::string> shell_calls = {};
  };
  const std::vector<Case> cases = {
      {"app-open-settings", true, {"orvane://show-settings null"}, {}},
      {"app-check-for-updates", false, {}, {"check for updates"}},
      {"app-open-main", true, {}, {}},
      // The console in its own window, beside the main one.
      {"app-open-console", false, {}, {}, {"show console", "focus console"}},
      {"app-new-note", false, {}, {"libreta new note"}},
      {"app-add-note", true, {"note:requested null"}, {}},
      {"app-open-meetings-folder", false, {}, {}, {"open folder /home/u/meetings"}},
      {"app-show-whats-new", true, {"orvane://show-whats-new null"}, {}},
      {"app-show-about", true, {"orvane://show-about null"}, {}},
      {"help-open-website", false, {}, {}, {"open link https://pellum.example"}},
      {"help-open-support", false, {}, {}, {"open link https://pellum.example/support"}},
      {"tray-record", false, {}, {"tray record"}},
      {"tray-stop", false, {}, {"tray stop"}},
      {"tray-paste-summary", false, {}, {"tray paste-summary"}},
      // Matched exactly; the calendar pane's id has no Linux form.
      {"tray-quit", false, {}, {}},
      {"APP-QUIT", false, {}, {}},
      {"calendar-access-warning", false, {}, {}},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    Recorded r;
    on_menu_event(shell, c.id, r.services());
    EXPECT_EQ(shows_main(shell), c.main_shown) << c.id;
    EXPECT_EQ(events(shell), c.events) << c.id;
    EXPECT_EQ(r.calls, c.services) << c.id;
    for (const auto& call : c.shell_calls) EXPECT_TRUE(shell.called(call)) << c.id << ": " << call;
    EXPECT_FALSE(shell.exit_code()) << c.id;
  }
}

// Add Note… during a recording opens the note window over the application in front, at
// its designed size, or, with the libreta in front, leaves the keyboard there; neither
// brings up the main window or the application, which would map a closed main window.
// With no recording the main window's page takes the request.
TEST(AppMenuEvents, AddNoteDuringARecordingOpensTheNoteWindowUnlessTheLibretaIsInFront) {
  enum class Takes { note_window, libreta, main_window };
  struct Case {
    const char* name;
    bool recording;
    bool libreta_in_front;
    Takes takes;
  };
  for (const Case& c : {Case{"recording", true, false, Takes::note_window},
                        Case{"libreta in front", true, true, Takes::libreta},
                        Case{"no recording", false, false, Takes::main_window}}) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    ASSERT_TRUE(shell.create_window({.label = "libreta"}));
    if (c.libreta_in_front) ASSERT_TRUE(shell.focus_window("libreta"));
    Recorded r;
    AppMenuServices s = r.services();
    s.recording_running = [&c] { return c.recording; };
    on_menu_event(shell, "app-add-note", s);
    const auto note = shell.window("note");
    ASSERT_EQ(note.has_value(), c.takes == Takes::note_window);
    EXPECT_EQ(shows_main(shell), c.takes == Takes::main_window);
    EXPECT_EQ(shell.called("show application"), c.takes == Takes::main_window);
    EXPECT_EQ(events(shell),
              c.takes == Takes::main_window ? std::vector<std::string>{"note:requested null"} : std::vector<std::string>{});
    if (c.takes == Takes::libreta) {
      EXPECT_TRUE(shell.called("show libreta"));
      EXPECT_TRUE(shell.window("libreta")->focused);
    }
    if (!note) continue;
    EXPECT_EQ(note->spec.page, "note.html");
    EXPECT_EQ(std::pair(note->spec.width, note->spec.height), std::pair(420, 260));
    EXPECT_TRUE(note->visible);
    EXPECT_TRUE(note->focused);
  }
}

TEST(AppMenuEvents, QuitEndsAtOnceWhenIdleAndLetsTheGracefulPathDecideDuringARecording) {
  {
    FakeShell shell;
    Recorded r;
    on_menu_event(shell, "app-quit", r.services());
    EXPECT_EQ(shell.exit_code(), 0);
  }
  {
    // The stop is refused: the process goes on, and a later quit is let through.
    FakeShell shell;
    Recorded r;
    r.recording = true;
    r.stop_refused = true;
    on_menu_event(shell, "app-quit", r.services());
    EXPECT_EQ(r.calls, std::vector<std::string>{"stop recording"});
    EXPECT_FALSE(shell.exit_code());
    EXPECT_FALSE(r.quit_state.in_progress.load());
  }
}

TEST(AppMenuEvents, OpenPellumWhileTheNotebookHasTheFocusAsksTheNotebook) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window({.label = "libreta"}));
  Recorded r;
  r.libreta_focused = true;
  on_menu_event(shell, "app-open-main", r.services());
  EXPECT_EQ(r.calls, std::vector<std::string>{"libreta open in app"});
  EXPECT_FALSE(shell.has_window("main"));

  r.libreta_focused = false;
  on_menu_event(shell, "app-open-main", r.services());
  EXPECT_TRUE(shows_main(shell));
}

TEST(AppMenuEvents, BringAllToFrontShowsEveryOtherWindowThenTheMainOne) {
  {
    FakeShell shell;
    Recorded r;
    on_menu_event(shell, "window-bring-all-to-front", r.services());
    EXPECT_TRUE(shows_main(shell)) << "only the main window: it is shown";
  }
  FakeShell shell;
  for (const char* label : {"main", "libreta", "copilot-hud"}) ASSERT_TRUE(shell.create_window({.label = label}));
  shell.set_window("libreta", /*minimized=*/true, true);
  shell.fail_label("copilot-hud");  // its failures are passed over
  Recorded r;
  const auto before = shell.calls().size();
  on_menu_event(shell, "window-bring-all-to-front", r.services());
  const auto all = shell.calls();
  const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
  const std::vector<std::string> expected = {"unminimize copilot-hud", "show copilot-hud", "unminimize libreta",
                                             "show libreta", "show application"};
  ASSERT_GE(calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5), expected);
  EXPECT_FALSE(shell.window("libreta")->minimized);
  EXPECT_EQ(calls.back(), "focus main") << "the main window ends in front";
}

TEST(AppMenuEvents, AnOpenThatFailsIsLoggedAndNotified) {
  struct Case {
    std::string id;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"help-open-website", "notify Couldn’t open pellum.example / Check your connection and try again from the Help menu."},
      {"help-open-support", "notify Couldn’t open pellum.example / Check your connection and try again from the Help menu."},
      {"app-open-meetings-folder", "notify Couldn’t open your meetings folder / Try again from the File menu."},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    shell.fail_label("open");
    Recorded r;
    testing::internal::CaptureStderr();
    on_menu_event(shell, c.id, r.services());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.calls, std::vector<std::string>{c.notice}) << c.id;
    EXPECT_NE(err.find(c.id == "app-open-meetings-folder" ? "[menu] open meetings folder failed: the opener failed\n"
                                                          : "[menu] open https://pellum.example"),
              std::string::npos)
        << err;
  }
}

TEST(AppMenuEvents, WithoutAWebsiteOrAnEventTheShellRefusesNothingBreaks) {
  FakeShell shell;
  shell.refuse_event("orvane://show-settings");
  Recorded r;
  AppMenuServices s = r.services();
  s.website.clear();
  s.check_for_updates = nullptr;
  s.libreta_new_note = nullptr;
  s.tray_action = nullptr;
  for (const char* id : {"help-open-website", "app-check-for-updates", "app-new-note", "tray-record", "app-open-settings"})
    on_menu_event(shell, id, s);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_TRUE(shows_main(shell));
  EXPECT_FALSE(shell.called("open link https://pellum.example"));
}

TEST(AppMenuRefresh, TheTrayEntriesFollowTheTrayOrTheRecording) {
  const auto state = [](FakeShell& shell, std::string_view id) {
    const auto menu = shell.app_menu();
    const MenuEntry* e = find(*menu, id);
    return e->label + (e->enabled ? " on" : " off");
  };
  Recorded r;
  {
    FakeShell shell;
    ASSERT_TRUE(shell.set_app_menu(build_app_menu(everything()), nullptr, nullptr));
    AppMenuServices s = r.services();
    s.tray_entry = [](std::string_view id) -> std::optional<EntryState> {
      if (id == "stop") return EntryState{"Stop Live Transcript", true};
      if (id == "record") return EntryState{"Start Recording", false};
      return std::nullopt;
    };
    refresh_app_menu(shell, s);
    EXPECT_EQ(state(shell, "tray-stop"), "Stop Live Transcript on");
    EXPECT_EQ(state(shell, "tray-record"), "Start Recording off");
    EXPECT_EQ(state(shell, "tray-paste-summary"), "Copy Latest Summary on");
  }
  // No tray to follow (none was built, or no tray entry is set): the tray's rule at
  // creation, under which nothing starts beside a recording or a sensitive meeting.
  for (const bool entry_set : {false, true}) {
    for (const bool recording : {false, true}) {
      for (const bool sensitive : {false, true}) {
        FakeShell shell;
        ASSERT_TRUE(shell.set_app_menu(build_app_menu(everything()), nullptr, nullptr));
        AppMenuServices s = r.services();
        if (entry_set) s.tray_entry = [](std::string_view) -> std::optional<EntryState> { return std::nullopt; };
        s.recording_running = [recording] { return recording; };
        s.sensitive_active = [sensitive] { return sensitive; };
        refresh_app_menu(shell, s);
        EXPECT_EQ(state(shell, "tray-record"), recording || sensitive ? "Start Recording off" : "Start Recording on");
        EXPECT_EQ(state(shell, "tray-stop"), recording ? "Stop Recording on" : "Stop Recording off");
      }
    }
  }
}

TEST(AppMenu, TheNoticeNamesTheSiteByItsHost) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://pellum.example", "pellum.example"},
      {"https://pellum.example/support", "pellum.example"},
      {"https://user@pellum.example:8443/x?y#z", "pellum.example"},
      {"pellum.example", "pellum.example"},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(host_of(address), host) << address;
}

}  // namespace
}  // namespace orvane::desktop_tray::main
