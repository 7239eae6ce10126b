// The real `pellum-app-dev` with the quick-thought key (Ctrl+Shift+M) and the palette's
// shortcut (Ctrl+Shift+K) on: a tap of the chord starts a quick thought and the next tap
// stops it; after the palette's chord, its modifiers let go while its key is still down
// (the palette's grab holds it), and Escape, a plain "m" typed anywhere starts nothing.
// And the installed `pellum-app` under openbox, the console opened from the tray first
// (its start restores the shortcut slots it shows) and a text editor in front: each tap
// acts once, a tapped quick thought records until the next tap and is kept, and a hold
// let go as soon as its recording began is the only capture thrown away. The installed
// `pellum-app` again: a hold while the last quick thought is transcribed records, and
// two taps half a second apart never file an empty capture. And in Português, during a
// sensitive meeting started from a terminal: a tap and a hold record nothing, and each
// posts one notice saying why in Portuguese. Keys pressed through XTest by another client
// of the private X server, under Xvfb with a session bus (a notification service on it
// where the notices are read) and a private sound server.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "installed_tree.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/notification_service.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::act_until;
using testing::wait_for;
using namespace std::chrono_literals;

constexpr std::uint32_t control_sym = 0xffe3, shift_sym = 0xffe1, escape_sym = 0xff1b;

// What the program wrote to standard error so far, read without waiting: the pipe is
// kept empty so the program never blocks on it.
void read_available(int fd, std::string& seen) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST(QuickThoughtKeyProgram, APlainKeyAfterThePalettesChordStartsNothing) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"
      "[global_hotkey]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+M\"\n"
      "[palette]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+K\"\n"));
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  test_support::XcbKeyboard keyboard(x.display());
  const xcb_keycode_t control = keyboard.keycode(control_sym), shift = keyboard.keycode(shift_sym),
                      m = keyboard.keycode('m'), k = keyboard.keycode('k'), escape = keyboard.keycode(escape_sym);
  ASSERT_TRUE(control && shift && m && k && escape);
  std::string err;
  const auto recording = [&] {
    read_available(app.err, err);
    return fs::exists(home.data() / "recording-start.txt");
  };
  const auto quick_thought_tap = [&] {
    keyboard.key(control, true);
    keyboard.key(shift, true);
    keyboard.key(m, true);
    keyboard.key(m, false);
    keyboard.key(shift, false);
    keyboard.key(control, false);
  };

  // The chord works: a tap before the key is registered reaches nobody, so it is tapped
  // again until a quick thought records; the next tap stops it. The chord is a switch:
  // tapped again only after a patience that grows, never over a start still being made.
  ASSERT_TRUE(act_until(quick_thought_tap, recording)) << err;
  ASSERT_TRUE(act_until(quick_thought_tap, [&] { return !recording(); })) << err;

  // The palette's chord, Shift and Ctrl let go before K while the palette's grab holds
  // it, then Escape; and "m" typed twice, as in any application.
  keyboard.key(control, true);
  keyboard.key(shift, true);
  keyboard.key(k, true);
  EXPECT_TRUE(wait_for([&] { return testing::window_titled(keyboard, "Pellum Palette").has_value(); })) << err;
  keyboard.key(shift, false);
  keyboard.key(control, false);
  keyboard.key(k, false);
  keyboard.key(escape, true);
  keyboard.key(escape, false);
  read_available(app.err, err);
  const std::size_t typed_at = err.size();
  for (int i = 0; i < 2; ++i) {
    keyboard.key(m, true);
    keyboard.key(m, false);
  }
  // Nothing starts, nor is tried: a start refused while the stopped capture is still
  // processing says so on standard error.
  EXPECT_FALSE(wait_for(recording, 3s)) << err;
  read_available(app.err, err);
  EXPECT_EQ(err.find("[shortcut] quick thought not started", typed_at), std::string::npos) << err.substr(typed_at);
  EXPECT_EQ(err.find("[shortcut] stop recording failed", typed_at), std::string::npos) << err.substr(typed_at);

  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  EXPECT_FALSE(fs::exists(home.data() / "recording-start.txt")) << err;
}

// How many times `text` stands in `seen`.
std::size_t times(const std::string& seen, std::string_view text) {
  std::size_t n = 0;
  for (auto at = seen.find(text); at != std::string::npos; at = seen.find(text, at + text.size())) ++n;
  return n;
}

// The jobs the recordings queued, waiting or done, by name: a job the worker moves into
// the archive is the same job.
std::set<std::string> jobs_in(const AppHome& home) {
  std::set<std::string> jobs;
  std::error_code ec;
  for (const auto& dir : {home.data() / "jobs", home.data() / "jobs" / "archive"})
    for (const auto& entry : fs::directory_iterator(dir, ec))
      if (entry.path().extension() == ".json") jobs.insert(entry.path().stem().string());
  return jobs;
}

// What the data folder holds, for a failure's message.
std::string data_files(const AppHome& home) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home.data(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out += it->path().lexically_relative(home.data()).string() + "\n";
  return out;
}

// The settings of the installed program's tests: no consent asked, no live transcript
// beside the recording, the key on.
constexpr const char* key_settings =
    "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"
    "[global_hotkey]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+M\"\n";

// The quick-thought chord, Ctrl+Shift+M, pressed through XTest: its modifiers first, let
// go last.
struct Chord {
  explicit Chord(const std::string& display)
      : keyboard(display),
        control(keyboard.keycode(control_sym)),
        shift(keyboard.keycode(shift_sym)),
        m(keyboard.keycode('m')) {}
  bool known() const { return control && shift && m; }
  void down(bool pressed) {
    for (const xcb_keycode_t key : pressed ? std::vector{control, shift, m} : std::vector{m, shift, control})
      keyboard.key(key, pressed);
  }
  void tap() {
    down(true);
    down(false);
  }
  test_support::XcbKeyboard keyboard;
  xcb_keycode_t control, shift, m;
};

// The running program as the test watches it: what it has said on standard error, and
// whether a recording holds the data folder's session files.
struct Watched {
  const std::string& said() {
    read_available(fd, err);
    return err;
  }
  bool recording() {
    read_available(fd, err);
    return fs::exists(home.data() / "recording-start.txt");
  }
  std::size_t started() { return times(said(), "quick thought started..."); }
  const AppHome& home;
  int fd;
  std::string err{};
};

TEST(QuickThoughtKeyProgram, AfterTheConsoleATapRecordsUntilTheNextAndOnlyAShortHoldIsThrownAway) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager openbox(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  test_support::TextApp editor{ATSPI_TEXT_APP};
  AppHome home;
  home.use_cores(1);
  std::string why;
  const auto tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  // The quit waits for the quick thoughts' transcription, which nothing here reads: a
  // model whose noise ends quickly keeps that wait short.
  ASSERT_TRUE(home.use_test_transcription(key_settings, 0, 64));
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  auto app = home.start(tree.app.c_str(), {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(address)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  Watched program{home, app.err};
  std::string& err = program.err;
  const auto said = [&]() -> const std::string& { return program.said(); };
  const auto recording = [&] { return program.recording(); };

  // Tray › Open Console, and in its Settings the quick-thought key shown on: the console's
  // start has restored the slots it shows by then.
  testing::Bus bus(address);
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(testing::wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  const std::string console = "Pellum Console";
  ASSERT_TRUE(testing::act_until([&] { testing::click_labelled(bus, *owner, "Open Console"); },
                                 [&] { return testing::managed_titled(openbox, console).has_value(); }))
      << "the tray's Open Console opened no console";
  const auto shown_on = [&] {
    return testing::window_words(app.pid, console).find("Active. Hold Ctrl+Shift+M to record a quick thought") !=
           std::string::npos;
  };
  ASSERT_TRUE(testing::act_until(
      [&] {
        (void)testing::press_named_in(app.pid, console, "Not now");  // the Coach's first-run card
        (void)testing::press_id(app.pid, "settings-button");
      },
      shown_on))
      << "the console never showed the quick-thought key on; it read:\n"
      << testing::window_words(app.pid, console) << said();
  (void)testing::press_id(app.pid, "settings-close");

  // The editor in front, as a click on it makes it the active window.
  editor.must("focus entry");
  const auto editor_window = [&] { return testing::managed_titled(openbox, "Fixture notes"); };
  ASSERT_TRUE(testing::wait_for([&] { return editor_window().has_value(); }));
  ASSERT_TRUE(testing::made_active(openbox, *editor_window()));

  Chord key(desktop.display());
  ASSERT_TRUE(key.known());
  const auto chord = [&](bool down) { key.down(down); };
  const auto tap = [&] { key.tap(); };
  const auto speech = pulse.speech_file("Remember to send the budget to Ana before Friday.", "speech");

  const auto started = [&] { return program.started(); };
  const auto discarded = [&] { return times(said(), "Discarded short quick thought capture.") > 0; };
  // A hold let go as soon as its recording began is thrown away. Under load the release
  // can come later than the hold's first moments: that hold is kept, and stopped with a
  // tap; a hold that started nothing in 5 s (the key not yet ready) is let go and held
  // again.
  int holds = 0;
  for (const auto until = std::chrono::steady_clock::now() + 120s;
       !discarded() && std::chrono::steady_clock::now() < until;) {
    const std::size_t begun = started();
    chord(true);
    for (const auto held = std::chrono::steady_clock::now() + 5s;
         started() == begun && std::chrono::steady_clock::now() < held;)
      std::this_thread::sleep_for(5ms);
    chord(false);
    if (started() == begun) {
      ASSERT_TRUE(testing::wait_for([&] { return !recording(); })) << said();
      continue;
    }
    ++holds;
    ASSERT_TRUE(testing::wait_for([&] { return discarded() || !recording(); }, 10s) ||
                testing::act_until(tap, [&] { return !recording(); }))
        << said();
  }
  EXPECT_TRUE(discarded()) << holds << " short holds, none thrown away\n" << err;
  EXPECT_LE(times(err, "Discarded short"), static_cast<std::size_t>(holds)) << err;

  // A tap starts a quick thought, which records the speech until the next tap stops it;
  // the quick thought is kept as a job. Twice, as the taps after the console failed.
  const std::size_t thrown_away = times(said(), "Discarded short"), begun_before_taps = started();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("tapped quick thought " + std::to_string(round + 1));
    const auto jobs = jobs_in(home);
    ASSERT_TRUE(testing::act_until(tap, recording)) << said();
    pulse.play(speech, "micsink")->wait();
    EXPECT_TRUE(recording()) << "the quick thought ended before the next tap\n" << said();
    ASSERT_TRUE(testing::act_until(tap, [&] { return !recording(); })) << said();
    const auto queued = [&] {
      return std::ranges::any_of(jobs_in(home), [&](const std::string& job) { return !jobs.contains(job); });
    };
    EXPECT_TRUE(testing::wait_for(queued))
        << "the tapped quick thought was not kept; the data folder holds\n" << data_files(home) << said();
  }
  EXPECT_EQ(times(said(), "Discarded short"), thrown_away) << "a tapped quick thought was thrown away\n" << err;
  EXPECT_EQ(started(), begun_before_taps + 2) << "a tap started a second quick thought\n" << err;

  // Each press acted once: no second start or stop beside it that found the first one's
  // capture starting, and no capture cut off empty.
  for (const std::string_view twice : {"[shortcut] quick thought not started", "[shortcut] stop recording failed",
                                       "Capture error"})
    EXPECT_EQ(times(err, twice), 0u) << twice << "\n" << err;

  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
}

// The installed `pellum-app` under openbox, its key pressed through XTest as a user
// presses it: a hold while the quick thought before it is still being transcribed
// records, and two taps half a second apart keep what the microphone gave or file
// nothing and say so, never an empty capture in failed-captures offered for a retry that
// cannot succeed.
TEST(QuickThoughtKeyProgram, AHoldWhileTheLastIsTranscribedRecordsAndTwoQuickTapsFileNothingEmpty) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  test_support::WindowManager openbox(x.display());
  AppHome home;
  home.use_cores(1);
  std::string why;
  const auto tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  // A model whose noise runs to its whole context: each quick thought is transcribed for
  // a while, as with a real model.
  ASSERT_TRUE(home.use_test_transcription(key_settings));
  auto app = home.start(tree.app.c_str(), {"pellum-app"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  Watched program{home, app.err};
  const auto said = [&]() -> const std::string& { return program.said(); };
  const auto recording = [&] { return program.recording(); };
  const auto processing = [&] {
    const auto status = home.run(tree.pellum.c_str(), {"pellum", "status"},
                                 {{"ORVANE_DATA_DIR", home.data().string()}, {"ORVANE_CONFIG_PATH", home.config().string()}});
    const auto parsed = nlohmann::json::parse(status.out, nullptr, false);
    return parsed.is_object() && parsed.value("processing", false);
  };
  Chord key(x.display());
  ASSERT_TRUE(key.known());
  const auto tap = [&] { key.tap(); };
  const auto started = [&] { return program.started(); };
  const auto speech = pulse.speech_file("Remember to send the budget to Ana before Friday.", "speech");

  // A tapped quick thought, stopped; then, while it is transcribed, the key held until a
  // quick thought starts. A hold that began after its transcription had ended proves
  // nothing, and is tried again with a new quick thought.
  bool held_while_processing = false;
  for (const auto until = std::chrono::steady_clock::now() + 45s;
       !held_while_processing && std::chrono::steady_clock::now() < until;) {
    ASSERT_TRUE(testing::act_until(tap, recording)) << said();
    pulse.play(speech, "micsink")->wait();
    ASSERT_TRUE(testing::act_until(tap, [&] { return !recording(); })) << said();
    if (!testing::wait_for(processing, 20s)) continue;
    const std::size_t begun = started();
    const auto before_hold = jobs_in(home);
    key.down(true);
    std::this_thread::sleep_for(300ms);
    const bool transcribing = processing();
    for (const auto held = std::chrono::steady_clock::now() + 5s;
         started() == begun && std::chrono::steady_clock::now() < held;)
      std::this_thread::sleep_for(5ms);
    const bool hold_started = started() > begun;
    if (hold_started) pulse.play(speech, "micsink")->wait();  // spoken into while held
    key.down(false);
    ASSERT_TRUE(testing::wait_for([&] { return !recording(); }) || testing::act_until(tap, [&] { return !recording(); }))
        << said();
    if (!transcribing) continue;
    held_while_processing = true;
    EXPECT_TRUE(hold_started) << "a hold while the last quick thought was transcribed recorded nothing\n" << said();
    const auto kept = [&] {
      return std::ranges::any_of(jobs_in(home), [&](const std::string& job) { return !before_hold.contains(job); });
    };
    EXPECT_TRUE(!hold_started || testing::wait_for(kept))
        << "the quick thought held while the last was transcribed was not kept\n" << data_files(home) << said();
  }
  ASSERT_TRUE(held_while_processing) << "no quick thought was still being transcribed as the key was held\n" << said();

  // Two taps half a second apart, the second before the capture could begin.
  const fs::path failed = home.meetings() / "failed-captures";
  const auto failed_captures = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(failed, ec)) n += entry.is_regular_file() ? 1 : 0;
    return n;
  };
  int rounds = 0;
  for (const auto until = std::chrono::steady_clock::now() + 40s;
       rounds < 2 && std::chrono::steady_clock::now() < until;) {
    SCOPED_TRACE("two taps half a second apart, after " + std::to_string(rounds) + " such");
    ASSERT_TRUE(testing::wait_for([&] { return !recording(); })) << said();
    std::this_thread::sleep_for(1s);  // the last quick thought's session has let go
    const auto jobs = jobs_in(home);
    const std::size_t empty_before = times(said(), "Nothing was kept.");
    const auto first = std::chrono::steady_clock::now();
    tap();
    std::this_thread::sleep_until(first + 500ms);
    tap();
    // Kept as a job, or said to be nothing, and nothing records on.
    const auto settled = [&] {
      const bool kept =
          std::ranges::any_of(jobs_in(home), [&](const std::string& job) { return !jobs.contains(job); });
      return !recording() && (kept || times(said(), "Nothing was kept.") > empty_before);
    };
    if (testing::wait_for(settled, 20s)) {
      ++rounds;
      continue;
    }
    // Under load the first tap can come before the key's handler is ready, and the second
    // then starts a quick thought: stopped, and the pair is tapped again.
    ASSERT_TRUE(testing::act_until(tap, [&] { return !recording(); })) << said();
  }
  EXPECT_EQ(rounds, 2) << "two taps half a second apart recorded on, or were neither kept nor said to be nothing\n"
                       << said();
  EXPECT_EQ(failed_captures(), 0u) << "an empty capture was filed to be retried\n" << data_files(home) << said();
  EXPECT_EQ(times(said(), "Partial audio preserved"), 0u) << said();

  ::kill(app.pid, SIGTERM);
  (void)app.finish();
}

// The installed `pellum-app` under openbox, its interface in Português, while a sensitive
// meeting that `pellum sensitive start` began runs: the key, tapped or held past the
// hold's start, records nothing, and each press posts one notice, titled "Nota rápida",
// whose body is the catalogue's sentence in Portuguese.
TEST(QuickThoughtKeyProgram, DuringASensitiveMeetingInPortugueseEachPressRecordsNothingAndSaysWhyOnce) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  test_support::NotificationService notices;
  ASSERT_TRUE(notices.owned());
  test_support::WindowManager openbox(x.display());
  AppHome home;
  home.use_cores(1);
  std::string why;
  const auto tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  ASSERT_TRUE(home.use_test_transcription(std::string(key_settings) + "[ui]\nlanguage = \"pt-BR\"\n", 0, 64));
  const auto started_meeting = home.run(tree.pellum.c_str(), {"pellum", "sensitive", "start", "--title", "Conselho"},
                                        {{"ORVANE_DATA_DIR", home.data().string()},
                                         {"ORVANE_CONFIG_PATH", home.config().string()}});
  ASSERT_EQ(started_meeting.code(), 0) << started_meeting.err;
  const fs::path meeting = home.data() / "sensitive-session.json";
  ASSERT_TRUE(fs::exists(meeting));
  auto app = home.start(tree.app.c_str(), {"pellum-app"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  Watched program{home, app.err};
  const auto said = [&]() -> const std::string& { return program.said(); };
  Chord key(x.display());
  ASSERT_TRUE(key.known());

  const std::string why_title = "Nota rápida";
  const std::string why_body =
      "Uma reunião sensível está em andamento, e o Pellum não grava nada ao lado dela. Pare a reunião sensível "
      "primeiro e depois grave.";
  const auto posted = [&] {
    return static_cast<std::size_t>(std::ranges::count_if(notices.received(), [&](const auto& notice) {
      return notice.title == why_title && notice.body == why_body;
    }));
  };
  const auto shown = [&] {
    std::string all;
    for (const auto& notice : notices.received()) all += notice.title + ": " + notice.body + "\n";
    return all;
  };
  // Whether anything recorded while the test looked.
  bool recorded = false;
  const auto recording = [&] { return recorded = recorded || program.recording(); };

  // A tap before the key is registered reaches nobody: tapped until its notice comes.
  ASSERT_TRUE(act_until([&] { key.tap(); }, [&] { return recording() || posted() > 0; }))
      << "no notice came\n" << shown() << said();
  // Then each press once: a tap, and a hold let go only once its start was refused (the
  // keyboard repeats the held key meanwhile).
  const struct Press {
    const char* name;
    std::function<void()> press;
  } presses[] = {
      {"a tap", [&] { key.tap(); }},
      {"a hold",
       [&] {
         const std::size_t refused = times(said(), "[shortcut] quick thought not started");
         key.down(true);
         (void)wait_for([&] { return times(said(), "[shortcut] quick thought not started") > refused; }, 20s);
         std::this_thread::sleep_for(1s);  // held on, as a user holds a key that did nothing
         key.down(false);
       }},
  };
  for (const Press& press : presses) {
    SCOPED_TRACE(press.name);
    const std::size_t before = posted();
    press.press();
    EXPECT_TRUE(wait_for([&] { return recording() || posted() > before; })) << shown() << said();
    EXPECT_FALSE(wait_for([&] { return recording() || posted() > before + 1; }, 3s))
        << posted() - before << " notices for one press\n" << shown() << said();
  }
  EXPECT_FALSE(recorded) << said();
  EXPECT_EQ(program.started(), 0u) << said();
  EXPECT_TRUE(jobs_in(home).empty()) << data_files(home);
  EXPECT_TRUE(fs::exists(meeting)) << "the sensitive meeting ended";
  for (const auto& notice : notices.received())
    EXPECT_TRUE(notice.title != "Quick note" && notice.title != "Quick Thought")
        << "a notice in English: " << notice.title << ": " << notice.body;

  ::kill(app.pid, SIGTERM);
  (void)app.finish();
}

}  // namespace
}  // namespace orvane::desktop_app
