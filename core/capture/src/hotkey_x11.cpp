// The hotkey's decision logic and its X11 runner.
#include "orvane/capture/hotkey_x11.hpp"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/platform/x11_keys.hpp"

namespace orvane::capture::hotkey_x11 {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t escape_key = 53;
constexpr std::uint64_t caps_lock = 57;
constexpr std::uint64_t fn_key = 63;
constexpr std::uint64_t intl_backslash = 10;
constexpr std::uint64_t chord_flags = 0x1e0000;

struct KeyPair {
  std::uint64_t mac;
  std::uint64_t keysym;
};
constexpr KeyPair keymap[] = {
    {0, 'a'},     {1, 's'},     {2, 'd'},     {3, 'f'},     {4, 'h'},     {5, 'g'},     {6, 'z'},     {7, 'x'},
    {8, 'c'},     {9, 'v'},     {11, 'b'},    {12, 'q'},    {13, 'w'},    {14, 'e'},    {15, 'r'},    {16, 'y'},
    {17, 't'},    {31, 'o'},    {32, 'u'},    {34, 'i'},    {35, 'p'},    {37, 'l'},    {38, 'j'},    {40, 'k'},
    {45, 'n'},    {46, 'm'},    {49, ' '},    {53, 0xff1b}, {57, 0xffe5}, {54, 0xffec}, {60, 0xffe2}, {61, 0xffea},
    {62, 0xffe4}, {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0}, {118, 0xffc1}, {96, 0xffc2}, {97, 0xffc3},
    {98, 0xffc4}, {100, 0xffc5}, {101, 0xffc6}, {109, 0xffc7}, {103, 0xffc8}, {111, 0xffc9}, {105, 0xffca},
    {107, 0xffcb}, {113, 0xffcc},
};

std::uint64_t mac_code_for(std::uint64_t keysym) {
  for (const auto& k : keymap) {
    if (k.keysym == keysym) return k.mac;
  }
  return UINT64_MAX;
}

constexpr const char* unavailable =
    "This session cannot watch a key while another application is active: global shortcuts need an X11 session "
    "(DISPLAY set, WAYLAND_DISPLAY unset). Under Wayland, use the shortcut settings of your desktop instead.";
constexpr const char* fn_unavailable =
    "The fn key is not available on this platform; choose another key for the shortcut.";

}  // namespace

TapState::Result TapState::release() {
  pressed_.store(false);
  return {{HotkeyEvent::Released}, suppress_};
}

TapState::Result TapState::handle(int type, std::uint64_t key, std::uint64_t flags) {
  if (stop_ && stop_->load()) return {};
  if (key == escape_key) {
    if (type == 10) return {{HotkeyEvent::Escape}, false};
    if (keycode_ != escape_key) return {};
    if (type == 12) {
      const bool was = pressed_.exchange(!pressed_.load());
      return {{was ? HotkeyEvent::Released : HotkeyEvent::Pressed}, suppress_};
    }
    if (type == 11) return pressed_.load() ? release() : Result{};
    return {};
  }
  if (key != keycode_) return {};
  if (type == 12) {
    const bool was = pressed_.exchange(!pressed_.load());
    return {{was ? HotkeyEvent::Released : HotkeyEvent::Pressed}, suppress_};
  }
  if (type == 11 && (key == caps_lock || key == fn_key || pressed_.load())) return release();
  if (type == 10) {
    if (key != caps_lock && key != fn_key && (flags & chord_flags) != 0 && !pressed_.load()) return {};
    const bool was = pressed_.exchange(true);
    if (was) return {{}, suppress_};
    return {{HotkeyEvent::Pressed}, suppress_};
  }
  return {};
}

std::uint64_t keysym_for(std::uint64_t keycode) {
  for (const auto& k : keymap) {
    if (k.mac == keycode) return k.keysym;
  }
  return 0;
}

void run_event_tap(std::uint64_t keycode, const std::function<void(HotkeyEvent)>& on_event,
                   const std::function<void(const HotkeyMonitorStatus&)>& on_status,
                   std::shared_ptr<std::atomic<bool>> stop) {
  using Kind = HotkeyMonitorStatus::Kind;
  on_status({Kind::Starting, ""});
  if (!platform::x11::x11_session()) {
    spdlog::error("{}", unavailable);
    on_status({Kind::Failed, unavailable});
    return;
  }
  // The ISO key left of Z has no fixed keysym; XKB names it <LSGT> whatever the layout.
  const auto keysym = keycode == intl_backslash ? 0 : keysym_for(keycode);
  if (keycode == fn_key || (keysym == 0 && keycode != intl_backslash)) {
    spdlog::error("{}", fn_unavailable);
    on_status({Kind::Failed, keycode == fn_key ? fn_unavailable : "This key has no X11 equivalent; choose another key for the shortcut."});
    return;
  }
  // Only the watched key and Escape are looked at; Escape alone is only listened to, so
  // it still reaches the focused window.
  platform::x11::WatchedKeys keys;
  if (keycode == intl_backslash) keys.grab_key_name = "LSGT";
  else if (keycode != escape_key) keys.grab_keysym = keysym;
  keys.only = {keysym_for(escape_key)};
  if (keycode != intl_backslash && keycode != escape_key) keys.only.push_back(keysym);
  auto watch = platform::x11::KeyWatch::open(keys);
  if (!watch) {
    spdlog::error("could not start native hotkey error={}", watch.error().text());
    on_status({Kind::Failed, "Could not start native hotkey: " + watch.error().text() + "."});
    return;
  }
  if (keycode == intl_backslash && (*watch)->grabbed_keycode() == 0) {
    on_status({Kind::Failed, "This keyboard has no < > key; choose another key for the shortcut."});
    return;
  }
  spdlog::info("native hotkey monitor started keycode={}", keycode);
  on_status({Kind::Active, ""});
  TapState state(keycode, stop);
  const auto grabbed = (*watch)->grabbed_keycode();
  while (!stop->load()) {
    for (const auto& key : (*watch)->poll(500ms)) {
      const auto mac = keycode == intl_backslash && key.keycode == grabbed ? intl_backslash : mac_code_for(key.keysym);
      if (mac == UINT64_MAX) continue;
      const auto result = state.handle(key.press ? 10 : 11, mac, key.chord ? chord_flags : 0);
      for (auto event : result.events) on_event(event);
    }
  }
  watch->reset();
  spdlog::info("native hotkey monitor stopped");
  on_status({Kind::Stopped, ""});
}

HotkeyProbeReport probe_hotkey_monitor(std::uint64_t keycode, std::chrono::nanoseconds timeout) {
  HotkeyProbeReport report;
  report.keycode = keycode;
  report.listen_access = platform::x11::x11_session();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + timeout;
  auto mutex = std::make_shared<std::mutex>();
  auto ready = std::make_shared<std::condition_variable>();
  auto statuses = std::make_shared<std::deque<HotkeyMonitorStatus>>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread([=] {
      run_event_tap(keycode, [](HotkeyEvent) {},
                    [=](const HotkeyMonitorStatus& s) {
                      std::lock_guard lock(*mutex);
                      statuses->push_back(s);
                      ready->notify_all();
                    },
                    stop);
      std::lock_guard lock(*mutex);
      done->store(true);
      ready->notify_all();
    });
  } catch (const std::system_error& e) {
    report.state = "spawn-failed";
    report.detail = e.what();
    return report;
  }
  {
    std::unique_lock lock(*mutex);
    while (report.state.empty() || report.state == "starting") {
      if (!ready->wait_until(lock, deadline, [&] { return !statuses->empty() || done->load(); })) break;
      if (statuses->empty()) {
        report.state = "disconnected";
        report.detail = "Native hotkey monitor status channel disconnected unexpectedly.";
        break;
      }
      const auto s = statuses->front();
      statuses->pop_front();
      using Kind = HotkeyMonitorStatus::Kind;
      if (s.kind == Kind::Starting) {
        report.state = "starting";
        report.detail = "Native hotkey monitor thread started and is waiting for activation.";
      } else if (s.kind == Kind::Active) {
        report.state = "active";
        report.detail = "The X11 key monitor started successfully for this process.";
      } else if (s.kind == Kind::Failed) {
        report.state = "failed";
        report.detail = s.message;
      } else {
        report.state = "stopped";
        report.detail = "Native hotkey monitor stopped before it reported active status.";
      }
    }
  }
  if (report.state.empty()) {
    report.state = "timeout";
    report.detail = fmt::format("Timed out after {}ms waiting for the native hotkey monitor to report status.",
                                std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
  }
  stop->store(true);
  thread.join();  // it leaves its loop within one half-second poll
  report.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return report;
}

std::optional<std::string> native_hotkey_problem() {
  static const std::optional<std::string> problem = [] () -> std::optional<std::string> {
    for (int attempt = 0; attempt < 3; ++attempt) {
      // fn has no X11 key; the check probes a key that has one.
      const auto report = probe_hotkey_monitor(keysym_for(100) ? 100 : 0, std::chrono::milliseconds(400 + 200 * attempt));
      if (report.state == "active") return std::nullopt;
      if (report.state == "failed" || report.state == "spawn-failed") {
        return "Key monitoring reads as available, but this running process could not start the X11 key monitor. "
               "Restart Pellum from within the X11 session.";
      }
      std::this_thread::sleep_for(150ms);
    }
    return std::nullopt;
  }();
  return problem;
}

void open_input_monitoring_settings() {}

}  // namespace orvane::capture::hotkey_x11
