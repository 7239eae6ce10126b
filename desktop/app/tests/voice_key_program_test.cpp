// The release `pellum-app` under Xvfb with a private session bus, the accessibility bus
// and an unlocked gnome-keyring: a voice assistant key typed over XTest into Settings ›
// Notes & AI and saved with Enter lands in the keyring under the voice item, and the card
// then says it is saved there. The key is in no accessible text of the window, no log
// line or file of its home, and no environment or argument list of the program or a
// process below it. A page busy past the liveness probe keeps its place meanwhile, and a
// reader that first looks once the page is drawn reads the card's lines and its notice.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

// Lower-case letters, digits and hyphens: each types without a modifier.
constexpr std::string_view typed_key = "voice-program-key-4711";
constexpr std::uint32_t return_key = 0xff0d;
constexpr std::uint32_t control_key = 0xffe3;

// What each process of the family carries in `file` of /proc (environ, cmdline) that
// holds `text`: their pids.
std::vector<pid_t> carrying(pid_t root, std::string_view file, std::string_view text) {
  std::vector<pid_t> found;
  for (const pid_t pid : testing::family_of(root)) {
    if (testing::slurp(fs::path("/proc") / std::to_string(pid) / file).find(text) != std::string::npos)
      found.push_back(pid);
  }
  return found;
}

// The card's line before any key is saved.
constexpr std::string_view no_key = "No key yet. Paste one and Pellum keeps it in your keyring.";

// The welcome put off, Settings opened with Ctrl+, at Notes & AI and the card saying no
// key is there yet: each step once, then its outcome waited for, read from the nodes it
// concerns by their ids (the card's line is part of the page's main text, which `words`
// gets). Done again before the last one's outcome showed, a step undid it: a second
// Ctrl+, goes back to Settings' first section. What went wrong, if anything.
std::string open_notes_and_ai(pid_t app, test_support::XcbKeyboard& x, xcb_window_t main, std::string& words) {
  if (!testing::wait_for([&] { return testing::press_id(app, "onb-later"); }, 90s))
    return "no welcome to put off: " + testing::accessible_words(app);
  if (!testing::wait_for([&] { return testing::words_of_id(app, "onb-later").empty(); }, 90s)) return "the welcome stayed";
  xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, main, XCB_CURRENT_TIME);
  x.chord({control_key, ','});
  if (!testing::wait_for([&] { return testing::press_id(app, "set-nav-ai"); }, 90s))
    return "no Notes & AI in Settings: " + testing::accessible_words(app);
  if (!testing::wait_for([&] { return (words = testing::words_of_id(app, "main")).find(no_key) != std::string::npos; }, 90s))
    return "the card never said no key is there";
  return {};
}

// Once the card says the key is saved (its words in `words`), the key the keyring holds
// under the voice item, in `stored`; false when neither came in time.
bool saved_in_keyring(pid_t app, std::string& words, std::optional<std::string>& stored) {
  return testing::wait_for(
      [&] {
        words = testing::words_of_id(app, "main");
        if (words.find("Saved in your keyring.") == std::string::npos) return false;
        auto read = keys::read_item("Pellum Voice (Gemini)", "default");
        if (read && *read) stored = **read;
        return stored.has_value();
      },
      90s);
}

// The release program on a desktop of its own with an unlocked keyring, its main window
// shown: the program in `app`, its window in `main`.
class VoiceKeyProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(atspi.status(), 0);
    fs::create_directories(home.meetings());
    std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
    app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
    ASSERT_GT(app.pid, 0);
    ender.pid = app.pid;
    ASSERT_TRUE(testing::wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));
  }

  test_support::AtspiDesktop desktop{test_support::DbusSession::Keyring::Unlocked};
  const testing::AtspiClient atspi;
  AppHome home;
  AppHome::Running app;
  testing::EndsWithTheTest ender{-1};
  test_support::XcbKeyboard x{desktop.display()};
  std::optional<xcb_window_t> main;
};

TEST_F(VoiceKeyProgram, AKeyTypedIntoSettingsIsSavedInTheKeyringAndShownOnlyAsSaved) {

  std::string words;
  ASSERT_EQ(open_notes_and_ai(app.pid, x, *main, words), "") << words;
  EXPECT_NE(testing::words_of_id(app.pid, "set-voice-key-var").find("GEMINI_API_KEY"), std::string::npos)
      << "the variable it is looked up as";
  // Its key field focused.
  ASSERT_TRUE(testing::focused_id(app.pid, "set-voice-key-input", true) ||
              testing::wait_for([&] { return testing::focused_id(app.pid, "set-voice-key-input"); }));

  xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
  for (const char ch : typed_key) x.chord({static_cast<unsigned char>(ch)});
  x.chord({return_key});

  std::optional<std::string> stored;
  ASSERT_TRUE(saved_in_keyring(app.pid, words, stored)) << words;
  words = testing::accessible_words(app.pid);
  EXPECT_EQ(*stored, typed_key);
  EXPECT_EQ(words.find(typed_key), std::string::npos) << "the window shows the key";
  EXPECT_TRUE(carrying(app.pid, "environ", typed_key).empty()) << "a process's environment holds the key";
  EXPECT_TRUE(carrying(app.pid, "cmdline", typed_key).empty()) << "a process's arguments hold the key";

  ::kill(app.pid, SIGTERM);
  const std::string err = app.finish().err;
  EXPECT_EQ(err.find(typed_key), std::string::npos) << err;
  // Nor in any file of the home: settings, logs, state (the keyring keeps its own home).
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(home.root(), error)) {
    if (entry.is_regular_file(error) && testing::slurp(entry.path()).find(typed_key) != std::string::npos)
      ADD_FAILURE() << entry.path() << " holds the key";
  }
}

// A page busy past the liveness probe's first wait (its web process held, as a loaded
// machine holds it, while the main window gains the focus) is not taken for a hung one:
// Settings stays at Notes & AI and the key typed there is saved, where the program
// reloaded the page, which came back at Settings' first section, and the card's words
// never came.
TEST_F(VoiceKeyProgram, SettingsKeepsItsPlaceThroughAPageBusyPastTheLivenessProbe) {
  std::string words;
  ASSERT_EQ(open_notes_and_ai(app.pid, x, *main, words), "") << words;

  // The page's web process held across a focus gain of the main window, for longer than
  // the probe first waits for its answer (3 s), then let go.
  std::vector<pid_t> web;
  for (const pid_t pid : testing::family_of(app.pid))
    if (testing::slurp(fs::path("/proc") / std::to_string(pid) / "comm").starts_with("WebKitWebProces")) web.push_back(pid);
  ASSERT_FALSE(web.empty()) << "no web process below the program";
  for (const pid_t pid : web) ::kill(pid, SIGSTOP);
  xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_NONE, XCB_CURRENT_TIME);
  x.sync();
  xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
  x.sync();
  std::this_thread::sleep_for(5s);
  for (const pid_t pid : web) ::kill(pid, SIGCONT);

  // Still at Notes & AI: the key typed into its field is saved.
  ASSERT_TRUE(testing::wait_for([&] { return testing::focused_id(app.pid, "set-voice-key-input", true); }))
      << testing::words_of_id(app.pid, "main");
  xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
  for (const char ch : typed_key) x.chord({static_cast<unsigned char>(ch)});
  x.chord({return_key});
  std::optional<std::string> stored;
  EXPECT_TRUE(saved_in_keyring(app.pid, words, stored)) << words;
  EXPECT_EQ(stored.value_or(""), typed_key);
}

// A reader that first looks at the page once it is drawn (an assistive technology started
// after Pellum, or any reader on a loaded machine) gets, most times, a main region with no
// text of its own: WebKit fixes a node's interfaces when a reader first asks for it, and a
// region laid out in boxes by then gets none. Words in a plain span of a row laid out in
// boxes belonged to that text alone, so the card's key line and its variable, and the
// shell's notice, said nothing to such a reader. Each is a paragraph of its own now, read
// here from its own node, which holds it whenever the reader came.
TEST_F(VoiceKeyProgram, EachLineOfTheCardAndItsNoticeIsReadFromItsOwnNodeHoweverLateTheReaderCame) {
  // No look at the accessibility bus before the page has painted.
  ASSERT_TRUE(testing::wait_for(
      [&] {
        const auto shot = testing::shoot(x, *main);
        return shot && testing::shows_a_page(*shot);
      },
      90s));

  std::string words;
  ASSERT_EQ(open_notes_and_ai(app.pid, x, *main, words), "") << words;
  EXPECT_NE(testing::words_of_id(app.pid, "set-voice-key-source").find(no_key), std::string::npos);
  EXPECT_NE(testing::words_of_id(app.pid, "set-voice-key-var-row").find("Variable GEMINI_API_KEY"), std::string::npos);

  ASSERT_TRUE(testing::focused_id(app.pid, "set-voice-key-input", true) ||
              testing::wait_for([&] { return testing::focused_id(app.pid, "set-voice-key-input"); }));
  xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
  for (const char ch : typed_key) x.chord({static_cast<unsigned char>(ch)});
  x.chord({return_key});
  // The notice shows for 4.5 s; its own node holds its words.
  std::string notice;
  EXPECT_TRUE(testing::wait_for(
      [&] { return (notice = testing::words_of_id(app.pid, "notice")).find("Voice assistant key saved.") != std::string::npos; },
      90s))
      << "the notice said: " << notice;
  std::optional<std::string> stored;
  EXPECT_TRUE(saved_in_keyring(app.pid, words, stored)) << words;
}

}  // namespace
}  // namespace orvane::desktop_app
