// The notebook window's steps over an in-memory shell: a new note with and without the
// window and while a recording runs, the recording's note beside its application's
// window, and the pending window operation held back until the recording ends.
#include "orvane/desktop/libreta_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/desktop_test_support/fake_shell.hpp"

namespace orvane::desktop::commands {
namespace {

using desktop_test_support::FakeShell;

// The notebook services as a log, each call writing its name and arguments.
struct Notebook {
  std::vector<std::string> log;
  std::vector<LibretaRequest> stored;
  bool pending = true;
  bool operation_fails = false;
  std::optional<WindowFrame> app_window;

  LibretaServices services() {
    LibretaServices s;
    s.lock_libreta_state = [this](const LibretaRequest& r) { stored.push_back(r); };
    s.place_libreta_window = [this](bool from_main, const std::optional<WindowFrame>& anchor) {
      log.push_back(fmt::format("place from_main={} anchor={}", from_main, anchor ? anchor->x : -1));
    };
    s.open_libreta_window = [this] { log.push_back("open"); };
    s.window_operation_pending = [this] { return pending; };
    s.run_on_libreta_window = [this]() -> std::expected<void, DesktopError> {
      log.push_back("run operation");
      if (operation_fails) return desktop_error("the libreta is not open");
      return {};
    };
    s.meeting_window_of = [this](std::string_view app) -> std::optional<WindowFrame> {
      log.push_back(fmt::format("look for {}", app));
      return app_window;
    };
    return s;
  }
};

AppState recording_state(bool active, bool starting) {
  AppState state;
  state.recording_active = std::make_shared<std::atomic<bool>>(active);
  state.recording_starting = std::make_shared<std::atomic<bool>>(starting);
  return state;
}

void open_notebook(FakeShell& shell) {
  WindowSpec spec;
  spec.label = "libreta";
  spec.page = "libreta.html";
  ASSERT_TRUE(shell.create_window(spec));
}


TEST(LibretaWindow, ANewNoteOpensTheNotebookOrHandsItTheRequest) {
  struct Case {
    std::string name;
    bool window_open;
    bool active;
    bool starting;
    std::vector<std::string> log;
    bool stored;
    bool told;
  };
  const std::vector<Case> cases = {
      {"no window: stored, then created and placed",
       false,
       false,
       false,
       {"place from_main=true anchor=-1"},
       true,
       false},
      {"no window while recording: the same", false, true, false, {"place from_main=true anchor=-1"}, true, false},
      {"open window: the new request, shown and focused", true, false, false, {}, true, true},
      {"open window while recording: only shown", true, true, false, {"open"}, false, false},
      {"open window while a recording starts: only shown", true, false, true, {"open"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    if (c.window_open) open_notebook(shell);
    Notebook notebook;
    const AppState state = recording_state(c.active, c.starting);
    libreta_new_note(shell, state, std::string("space-7"), true, notebook.services());
    EXPECT_EQ(notebook.log, c.log);
    ASSERT_EQ(notebook.stored.size(), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(notebook.stored[0].mode, "note");
      EXPECT_EQ(notebook.stored[0].space_id, "space-7");
    }
    const auto emitted = shell.emitted();
    ASSERT_EQ(emitted.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(emitted[0].event, "libreta:context");
      EXPECT_EQ(emitted[0].payload, std::to_string(notebook.stored[0].request_number));
      EXPECT_EQ(emitted[0].target, "libreta");
      EXPECT_TRUE(shell.called("show libreta"));
      EXPECT_TRUE(shell.called("focus libreta"));
    }
  }
}

TEST(LibretaWindow, EachRequestNumberIsOneHigherThanTheLast) {
  FakeShell shell;
  Notebook notebook;
  const AppState state = recording_state(false, false);
  libreta_new_note(shell, state, std::nullopt, false, notebook.services());
  libreta_new_note(shell, state, std::nullopt, false, notebook.services());
  ASSERT_EQ(notebook.stored.size(), 2u);
  EXPECT_EQ(notebook.stored[1].request_number, notebook.stored[0].request_number + 1);
  EXPECT_EQ(notebook.stored[0].space_id, std::nullopt);
}

TEST(LibretaWindow, ARecordingsNoteGoesBesideItsApplicationOrToTheOpenNotebook) {
  const LibretaRequest request{"recording", std::nullopt, 41, std::string("Zoom")};
  {
    SCOPED_TRACE("no window, the application's window found: placed beside it");
    FakeShell shell;
    Notebook notebook;
    notebook.app_window = WindowFrame{120, 80, 900, 600};
    libreta_open_for_recording(shell, request, true, notebook.services());
    EXPECT_EQ(notebook.log, (std::vector<std::string>{"look for Zoom", "place from_main=false anchor=120"}));
    ASSERT_EQ(notebook.stored.size(), 1u);
    EXPECT_EQ(notebook.stored[0].request_number, 41u);
    EXPECT_TRUE(shell.emitted().empty());
  }
  {
    SCOPED_TRACE("no window, no application window on screen: placed by the main window");
    FakeShell shell;
    Notebook notebook;
    libreta_open_for_recording(shell, request, true, notebook.services());
    EXPECT_EQ(notebook.log, (std::vector<std::string>{"look for Zoom", "place from_main=false anchor=-1"}));
  }
  for (const bool focus : {true, false}) {
    SCOPED_TRACE(focus ? "open window, focused" : "open window, the caller asked for no focus");
    FakeShell shell;
    open_notebook(shell);
    Notebook notebook;
    libreta_open_for_recording(shell, request, focus, notebook.services());
    EXPECT_TRUE(notebook.log.empty());
    ASSERT_EQ(shell.emitted().size(), 1u);
    EXPECT_EQ(shell.emitted()[0].payload, "41");
    EXPECT_EQ(shell.called("focus libreta"), focus);
  }
}

TEST(LibretaWindow, ThePendingOperationWaitsForTheRecordingToEnd) {
  struct Case {
    std::string name;
    bool active;
    bool starting;
    bool pending;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"no recording, an operation pending: it runs", false, false, true, true},
      {"recording: held back", true, false, true, false},
      {"a recording starting: held back", false, true, true, false},
      {"nothing pending: nothing runs", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Notebook notebook;
    notebook.pending = c.pending;
    libreta_follow_up(recording_state(c.active, c.starting), notebook.services());
    EXPECT_EQ(notebook.log.size(), c.runs ? 1u : 0u);
  }
  Notebook failing;
  failing.operation_fails = true;
  libreta_follow_up(recording_state(false, false), failing.services());
  EXPECT_EQ(failing.log, std::vector<std::string>{"run operation"});
}

TEST(LibretaWindow, UnsetServicesAndARefusedEventAreSkipped) {
  FakeShell shell;
  open_notebook(shell);
  const AppState state = recording_state(true, false);
  libreta_new_note(shell, state, std::nullopt, false, LibretaServices{});
  libreta_open_for_recording(shell, {"recording", std::nullopt, 3, std::string("Meet")}, true, LibretaServices{});
  libreta_follow_up(recording_state(false, false), LibretaServices{});
  FakeShell closed;
  libreta_new_note(closed, state, std::nullopt, false, LibretaServices{});
  EXPECT_FALSE(closed.has_window("libreta"));

  // A notebook page that cannot be told still gets the request stored and the window shown.
  FakeShell refusing;
  open_notebook(refusing);
  refusing.refuse_event("libreta:context");
  Notebook notebook;
  libreta_new_note(refusing, recording_state(false, false), std::nullopt, false, notebook.services());
  EXPECT_EQ(notebook.stored.size(), 1u);
  EXPECT_TRUE(refusing.emitted().empty());
  EXPECT_TRUE(refusing.called("show libreta"));
}

}  // namespace
}  // namespace orvane::desktop::commands
