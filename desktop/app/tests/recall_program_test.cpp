// The release `pellum-app` answers a Recall question as a user asks it: File › Open
// Console clicked in the menu bar and the console's Recall chip pressed through the
// accessibility bus, as an assistive technology does; the question typed into the chat
// over XTest and sent with Return. Over a generated library, the program searches, authorizes the excerpts and
// streams the answer of a stand-in Ollama server on loopback into the console's own
// page, where the chat ends its turn and takes the next question. The server is sent
// the question and the open note's excerpt, never the restricted note that matches as
// well. Under Xvfb with a session bus and the accessibility bus.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/library_generator.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::act_until;
using testing::wait_for;
using namespace std::chrono_literals;

constexpr std::uint32_t return_key = 0xff0d;

void write_note(const fs::path& path, std::string_view title, std::string_view extra, std::string_view summary) {
  std::ofstream(path) << "---\ntitle: \"" << title << "\"\ntype: meeting\ndate: 2026-03-02T10:00:00Z\n"
                      << extra << "---\n\n# " << title << "\n\n## Summary\n\n" << summary << "\n";
}

TEST(RecallProgram, TheConsolesChatIsAnsweredFromTheLibraryThroughTheLocalServer) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  AppHome home;
  home.use_cores(1);
  test_support::LibraryShape shape;
  shape.notes = 300;
  shape.mean_note_bytes = 4 * 1024;
  (void)test_support::generate_library(home.meetings() / "gen", shape);
  write_note(home.meetings() / "2026-03-02-budget.md", "Budget review", "",
             "- The zebracrossing budget is 4711 euros for the spring.");
  write_note(home.meetings() / "2026-03-02-board.md", "Board only", "sensitivity: restricted\n",
             "- The zebracrossing budget hides the merger with Northwind.");

  std::mutex mutex;
  std::vector<std::string> bodies;
  test_support::LoopbackServer ollama;
  ollama.server().Post("/api/chat", [&](const httplib::Request& req, httplib::Response& res) {
    std::size_t n = 0;
    {
      const std::lock_guard lock(mutex);
      bodies.push_back(req.body);
      n = bodies.size();
    }
    const std::string answer = n == 1 ? "4711 euros." : "in the spring.";
    res.set_content("{\"message\":{\"content\":\"It is \"}}\n{\"message\":{\"content\":\"" + answer +
                        "\"},\"done\":true}\n",
                    "application/x-ndjson");
  });
  ollama.start();
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string()
                               << "\"\n[summarization]\nengine = \"ollama\"\nollama_url = \"" << ollama.url() << "\"\n";
  const auto asked = [&] {
    const std::lock_guard lock(mutex);
    return bodies.size();
  };

  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(bus)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard keys(desktop.display());
  const std::string console = "Pellum Console";

  // File › Open Console, clicked until the console's window is there.
  ASSERT_TRUE(act_until([&] { (void)testing::press_accessible_id(app.pid, "app-open-console"); },
                        [&] { return testing::window_sized(keys, 1180, 800).has_value(); }));
  // The Recall chip, pressed until the chat's field is there to type in (a press before
  // the page was ready did nothing; the chip toggles, so each press is waited for), then
  // the question typed into it and sent with Return.
  const std::string field = "Ask about this meeting…";
  const auto focused = [&] {
    if (!testing::focus_named_in(app.pid, console, field)) return false;
    if (const auto window = testing::window_sized(keys, 1180, 800))
      xcb_set_input_focus(keys.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *window, XCB_CURRENT_TIME);
    keys.sync();
    return testing::editable_focused_in(app.pid, console);
  };
  const auto ask = [&](const std::string& question) {
    const bool ready = act_until(
        [&] {
          if (focused()) return;
          // The Coach's first-run card, shown in a new home to a console not used yet: put off.
          (void)testing::press_named_in(app.pid, console, "Not now");
          (void)testing::press_named_in(app.pid, console, "Recall");
        },
        focused);
    if (!ready) return false;
    for (const char c : question) keys.chord({static_cast<std::uint32_t>(c)});
    keys.chord({return_key});
    return true;
  };
  // The answer in the page, and its end (Send offered again instead of Stop), with no
  // card the user did not ask for over it: the console was used, so the Coach's
  // introduction no longer offers itself.
  const std::string card = "A private second set of ears.";
  const auto answered = [&](const std::string& text) {
    std::string words;
    const bool shown = wait_for(
        [&] {
          words = testing::words_in(app.pid, console);
          return words.find(text) != std::string::npos && words.find("\nSend message\n") != std::string::npos;
        },
        90s);
    if (shown && words.find(card) != std::string::npos) return "the Coach's card came over the answer:\n" + words;
    return shown ? std::string() : words;
  };

  // Asked as soon as the console's Recall chip stands, as a user who opened the console
  // to ask asks: before the Coach's first-run card would have come.
  ASSERT_TRUE(wait_for([&] { return !testing::words_of_id(app.pid, "recall-chip").empty(); }))
      << testing::words_in(app.pid, console);
  ASSERT_TRUE(ask("zebracrossing budget")) << testing::words_in(app.pid, console);
  ASSERT_TRUE(wait_for([&] { return asked() == 1; }, 90s)) << "the question never reached the model server";
  const std::string first = answered("It is 4711 euros.");
  EXPECT_EQ(first, "") << "the console's page did not show the answer and its end";

  // The turn over, the next question goes out.
  ASSERT_TRUE(ask("and when")) << testing::words_in(app.pid, console);
  EXPECT_TRUE(wait_for([&] { return asked() == 2; }, 90s)) << "the second question was never sent";
  EXPECT_EQ(answered("It is in the spring."), "");
  ollama.stop();

  const std::lock_guard lock(mutex);
  ASSERT_GE(bodies.size(), 1u);
  const auto body = nlohmann::json::parse(bodies[0], nullptr, false);
  ASSERT_TRUE(body.is_object()) << bodies[0];
  EXPECT_EQ(body["stream"], true);
  const std::string prompt = body["messages"].back()["content"];
  EXPECT_NE(prompt.find("User question: zebracrossing budget"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("4711 euros"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("Northwind"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("Board only"), std::string::npos) << prompt;
}

// The tray's Recall, clicked over dbusmenu in the release program under openbox with no
// assistant installed, says where another is chosen, and that place is there as the
// notice names it: the console's Settings, its AI & Privacy tab, its Recall agent.
TEST(RecallProgram, TheTraysRecallWithNoAssistantNamesWhereAnotherIsChosen) {
  test_support::AtspiDesktop desktop;
  test_support::WindowManager wm(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  AppHome home;
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(address)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(address);
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
  const auto tray_click = [&](const std::string& label) {
    if (const auto entry = testing::entry_labelled(bus.menu_of(*owner), label); entry && entry->enabled)
      bus.click(*owner, entry->id);
  };

  // No notification service on this bus: the notice is a window of the program's own.
  const std::string named = "choose another assistant in the console’s Settings, under AI & Privacy › Recall agent.";
  std::string words;
  EXPECT_TRUE(act_until([&] { tray_click("Recall"); },
                        [&] { return (words = testing::accessible_words(app.pid)).find(named) != std::string::npos; }))
      << words;

  // Where it says: the console, its Settings, the AI & Privacy tab and its Recall agent.
  // Each step is taken once and waited for, and taken again only after a patience that
  // grows: taken at each look, the console and its Settings were drawn afresh, and on a
  // busy machine the tab never stood long enough to be pressed.
  const auto shown = [&](const std::string& id) {
    // The Coach's first-run card, which a new home's console shows until it is put off
    // and which leaves the rest of the console out of the accessibility tree while it is
    // open, put off whenever it has come.
    (void)testing::press_named_in(app.pid, "Pellum Console", "Not now");
    return !testing::words_of_id(app.pid, id).empty();
  };
  std::string agent;
  const auto agent_shown = [&] {
    agent = testing::accessible_words(app.pid);
    return agent.find("RECALL AGENT") != std::string::npos &&
           agent.find("AI agent for the Recall panel") != std::string::npos;
  };
  const auto tab_shown = [&] { return shown("settings-tab-ai"); };
  EXPECT_TRUE(act_until([&] { tray_click("Open Console"); }, [&] { return shown("settings-button") || tab_shown(); }) &&
              (tab_shown() || act_until([&] { testing::press_id(app.pid, "settings-button"); }, tab_shown)) &&
              act_until([&] { testing::press_id(app.pid, "settings-tab-ai"); }, agent_shown))
      << agent;
}

}  // namespace
}  // namespace orvane::desktop_app
