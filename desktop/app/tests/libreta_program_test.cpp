// The release `pellum-app` as `make install` lays it out, under a window manager, its
// libreta driven as a user drives it: the tray, keys typed into the window in front,
// its buttons pressed over the accessibility bus. A line sent during a call that hears
// nothing is kept in a note that lasts as long as the call and says no speech was
// heard, and the libreta finishes on it; a note that records stays the one note of its
// title; Escape folds a recording's libreta into the pill and closes a finished one.
// Under Xvfb with openbox, the accessibility bus, a session bus of its own and a private
// sound server whose microphone and call audio are silent.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "installed_tree.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"

namespace orvane::desktop_app {
namespace libreta_program {

namespace fs = std::filesystem;
using testing::wait_for;
using namespace std::chrono_literals;

constexpr const char* libreta = "Pellum · Note";
constexpr std::uint32_t enter = 0xff0d;
constexpr std::uint32_t escape = 0xff1b;
constexpr std::uint32_t control = 0xffe3;

// The notes of the meetings folder, its own folders left out.
std::vector<fs::path> notes_in(const fs::path& folder) {
  std::vector<fs::path> notes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".md") notes.push_back(entry.path());
  return notes;
}

// Whether a processing job is still queued or running.
bool processing(const testing::AppHome& home) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.data() / "jobs", ec)) {
    if (entry.path().extension() != ".json") continue;
    const std::string record = testing::slurp(entry.path());
    for (const char* state : {"\"queued\"", "\"transcribing\"", "\"transcript-only\"", "\"diarizing\"", "\"summarizing\"",
                              "\"saving\""})
      if (record.contains(std::string("\"state\":") + state) || record.contains(std::string("\"state\": ") + state))
        return true;
  }
  return false;
}

class LibretaProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_SKIP_PULSE_UNDER_TSAN();
    ASSERT_FALSE(tree.app.empty()) << why;
    ASSERT_EQ(atspi.status(), 0);
    home.use_cores(1);
    // Fewer than three words are no speech, as in a home of the user's own.
    // A new note records when its Record is pressed, as in a new home.
    ASSERT_TRUE(home.use_test_transcription(
        "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n[ui]\nnew_note_records = false\n"));
    std::string config = testing::slurp(home.config());
    config.replace(config.find("min_words = 0"), 13, "min_words = 3");
    std::ofstream(home.config()) << config;
    app = home.start(tree.app.c_str(), {"pellum-app"},
                     {{"DISPLAY", desktop.display()},
                      {"DBUS_SESSION_BUS_ADDRESS", session},
                      {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                      {"PULSE_SERVER", pulse.server()}});
    ASSERT_GT(app.pid, 0);
    ender.pid = app.pid;
    ASSERT_TRUE(bus.connected());
    ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
  }

  void tray(const std::string& label) const {
    const auto entry = testing::entry_labelled(bus.menu_of(*owner), label);
    if (entry && entry->enabled) bus.click(*owner, entry->id);
  }
  bool recording() const {
    const auto stop = testing::entry_labelled(bus.menu_of(*owner), "Stop Recording");
    return stop && stop->enabled;
  }
  std::optional<xcb_window_t> shown() {
    for (const xcb_window_t window : wm.managed_windows())
      if (testing::title_of(wm, window) == libreta) return window;
    return std::nullopt;
  }
  // The libreta in front, made so as a click on it makes it when it is not.
  bool in_front() {
    const auto active = wm.active_window();
    if (active && testing::title_of(wm, *active) == libreta) return true;
    if (const auto window = shown()) wm.activate(*window);
    return false;
  }
  // The libreta in front with a field of it holding the keyboard, as a user finds it
  // before typing.
  bool typing_into_libreta() {
    const auto active = wm.active_window();
    return active && testing::title_of(wm, *active) == libreta && testing::focused_field_in(app.pid, libreta);
  }
  void type(const std::string& text) {
    for (const char c : text) keys.chord({static_cast<std::uint32_t>(static_cast<unsigned char>(c))});
  }
  std::string words(const std::string& id) const { return testing::words_of_id(app.pid, id); }
  // The seconds of audio the running recording has written, its longest capture read
  // (the program's own, or its recorder's stems) at the byte rate its header gives: a
  // test waits for what was recorded, not for the clock.
  double recorded_seconds() const {
    double most = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home.data(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().filename() == "meetings") it.disable_recursion_pending();
      if (it->path().extension() != ".wav") continue;
      const std::uintmax_t size = it->file_size(ec);
      std::ifstream wav(it->path(), std::ios::binary);
      unsigned char header[44] = {};
      if (ec || size <= 44 || !wav.read(reinterpret_cast<char*>(header), sizeof header)) continue;
      const std::uint32_t rate = header[28] | header[29] << 8 | header[30] << 16 | std::uint32_t{header[31]} << 24;
      if (rate > 0) most = std::max(most, static_cast<double>(size - 44) / rate);
    }
    return most;
  }
  std::string recordings() const {
    std::string listed;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home.data(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().extension() == ".wav") listed += it->path().string() + " ";
    return listed;
  }
  std::string err() {
    ::kill(app.pid, SIGTERM);
    ender.pid = -1;
    return app.finish().err;
  }

  testing::AppHome home;
  std::string why;
  testing::ProgramTree tree = testing::installed_tree(home, home.root() / "prefix", why);
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager wm{desktop.display()};
  testing::AtspiClient atspi;
  std::string session = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  testing::Bus bus{session};
  test_support::XcbKeyboard keys{desktop.display()};
  testing::AppHome::Running app;
  testing::EndsWithTheTest ender{-1};
  std::optional<std::string> owner;
};

// The tray's Start Recording, a line typed into the libreta and sent with Enter, a few
// seconds of a silent call, the tray's Stop: the libreta finishes on the note that keeps
// the line and says nothing was heard, the note lasts as long as the call did, and
// Escape then closes the finished libreta.
TEST_F(LibretaProgram, ALineSentDuringASilentCallFinishesOnItsNote) {
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::act_until([&] { tray("Start Recording"); }, [&] { return typing_into_libreta(); }))
      << "the tray's Start Recording gave no libreta to type into";
  type("ask dana about the budget");
  keys.chord({enter});
  ASSERT_TRUE(wait_for([&] { return words("saved-lines").contains("ask dana about the budget"); }, 90s))
      << "the line was not taken: " << testing::words_in(app.pid, libreta);
  // Eight seconds more of the call, as it records them.
  const double typed_at = recorded_seconds();
  ASSERT_TRUE(wait_for([&] { return recorded_seconds() >= typed_at + 8; }, 120s)) << recordings();
  testing::stop_from_tray(bus, *owner);
  const auto stopped = std::chrono::steady_clock::now();

  const std::string no_speech = "Pellum heard no speech in this recording. Your own notes are saved.";
  const bool finished = wait_for([&] { return words("doc-note").contains(no_speech); }, 120s);
  const std::string seen = testing::words_in(app.pid, libreta);
  EXPECT_TRUE(finished) << "the libreta never finished on the note: " << seen;
  // The recording's own lines are hidden once it finishes: these are the note's.
  EXPECT_TRUE(seen.contains("ask dana about the budget")) << seen;

  const auto notes = notes_in(home.meetings());
  ASSERT_EQ(notes.size(), 1u) << err();
  const std::string note = testing::slurp(notes.front());
  EXPECT_TRUE(note.contains("status: no-speech")) << note;
  EXPECT_TRUE(note.contains("ask dana about the budget")) << note;
  // The call ran eight seconds and more, at most as long as since its click; its note
  // says so, not "0s".
  const auto at = note.find("duration: ");
  ASSERT_NE(at, std::string::npos) << note;
  const std::string duration = note.substr(at + 10, note.find('\n', at) - at - 10);
  const int secs = std::atoi(duration.c_str() + (duration.front() == '\'' || duration.front() == '"' ? 1 : 0));
  const int most = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(stopped - clicked).count()) + 2;
  EXPECT_TRUE(secs >= 7 && secs <= most) << "duration " << duration << " for a call of up to " << most << " s";
  EXPECT_TRUE(note.contains("**Diagnosis**: audio: ")) << note;

  ASSERT_TRUE(finished);
  ASSERT_TRUE(wait_for([&] { return in_front(); }, 90s));
  keys.chord({escape});
  EXPECT_TRUE(wait_for([&] { return !shown(); }, 90s)) << "Escape left the finished libreta open";
}

// Ctrl+N in the main window, a title and a line typed, the note's own Record for a dozen
// seconds of silence, its Stop: the note stays as written, the only note of its title;
// recorded into again, Escape folds the libreta into the pill while the recording runs.
TEST_F(LibretaProgram, ANoteThatRecordsStaysTheOneNoteOfItsTitle) {
  // The main window from the tray, its welcome put off, then Ctrl+N in it.
  // Each step taken once and waited for, again only after a patience that grows: a
  // second Ctrl+N while a busy machine opens the first would make a second note.
  const auto main_in_front = [&] {
    testing::press_accessible_named(app.pid, "Later");
    const auto active = wm.active_window();
    return active && testing::title_of(wm, *active) == "Pellum";
  };
  ASSERT_TRUE(testing::act_until([&] { tray("Open Pellum"); }, main_in_front) &&
              testing::act_until([&] { keys.chord({control, 'n'}); },
                                 [&] { return typing_into_libreta() && testing::focused_id(app.pid, "lines"); }))
      << "Ctrl+N gave no note to write in; in front: "
      << (wm.active_window() ? testing::title_of(wm, *wm.active_window()) : "nothing");
  const auto holds = [&](const std::string& text) {
    const auto field = testing::focused_field_in(app.pid, libreta);
    return field && field->text == text;
  };
  type("agenda first");
  ASSERT_TRUE(wait_for([&] { return holds("agenda first"); }, 90s));
  ASSERT_TRUE(wait_for([&] { return testing::focused_id(app.pid, "title", true); }, 90s));
  type("silent test note");
  ASSERT_TRUE(wait_for([&] { return holds("silent test note"); }, 90s));
  ASSERT_TRUE(wait_for([&] { return words("step").starts_with("Record\n") && testing::press_id(app.pid, "step"); }))
      << words("step");
  ASSERT_TRUE(wait_for([&] { return recording(); })) << "the note's Record recorded nothing";
  // Past the ten seconds under which a recording is not transcribed at all.
  ASSERT_TRUE(wait_for([&] { return recorded_seconds() >= 12; }, 120s)) << recordings();
  ASSERT_TRUE(testing::press_id(app.pid, "stop"));

  const std::string kept = "Nothing was transcribed. Your note stays as you wrote it.";
  EXPECT_TRUE(wait_for([&] { return words("sentence").contains(kept); }, 120s))
      << testing::words_in(app.pid, libreta);
  ASSERT_TRUE(wait_for([&] { return !recording() && !processing(home); }, 120s));
  const auto notes = notes_in(home.meetings());
  ASSERT_EQ(notes.size(), 1u) << "the note and a meeting of its title: " << ::testing::PrintToString(notes);
  const std::string note = testing::slurp(notes.front());
  EXPECT_TRUE(note.contains("title: silent test note")) << note;
  EXPECT_TRUE(note.contains("agenda first")) << note;

  ASSERT_TRUE(
      wait_for([&] { return words("step").starts_with("Start recording\n") && testing::press_id(app.pid, "step"); }));
  ASSERT_TRUE(wait_for([&] { return recording() && words("stop").starts_with("Stop\n"); }));
  ASSERT_TRUE(wait_for([&] { return in_front(); }, 90s));
  keys.chord({escape});
  EXPECT_TRUE(wait_for([&] { return !shown(); }, 90s)) << "Escape left the recording's libreta in front";
  EXPECT_TRUE(recording()) << "Escape stopped the recording";
  testing::stop_from_tray(bus, *owner);
}

}  // namespace libreta_program
}  // namespace orvane::desktop_app
