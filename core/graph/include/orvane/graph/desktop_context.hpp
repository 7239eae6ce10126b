// The desktop context of a capture: the context session a recording or live transcript
// opens in the context store, and the collector that notes, while it runs, which
// application is in front and (where the settings allow) its window's title. The
// `desktop_context` settings are the only gate: they are read again every cycle, so a
// collector pauses when they disable it and resumes when they enable it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "orvane/base/timefmt.hpp"
#include "orvane/config/app_sections.hpp"
#include "orvane/graph/context_store.hpp"
#include "orvane/graph/desktop_context_error.hpp"
#include "orvane/platform/window_probe.hpp"

namespace orvane::graph::desktop_context {

using config::DesktopContextConfig;
using Snapshot = platform::desktop_context::FrontmostWindow;

// Opens the session of a capture: meeting as "recording" of a meeting, quick thought
// as "memo-window" of a memo, dictation as "focus-session" of a dictation, live
// transcript as "live-transcript" of a meeting. None when desktop context is disabled
// and `force` is false, or when the store refuses (logged).
std::optional<context_store::ContextSession> maybe_start_capture_session(const DesktopContextConfig& settings,
                                                                         bool force, context_store::CaptureMode mode,
                                                                         const std::optional<std::string>& title,
                                                                         const base::timefmt::DateTime& started_at);
// The session of a standalone live transcript, without content type or title.
std::optional<context_store::ContextSession> maybe_start_live_transcript_session(
    const DesktopContextConfig& settings, const base::timefmt::DateTime& started_at);

// Appends one event; a failure is logged and dropped, so it never stops a capture.
void append_snapshot(std::string_view session_id, const context_store::NewContextEvent& event);

// Whether one application passes the allowed and denied lists (entries trimmed and
// ASCII-lowercased, matched as parts of the name or bundle identifier; a blank entry
// matches every application).
bool application_admitted(const DesktopContextConfig& settings, std::string_view app_name,
                          const std::optional<std::string>& bundle_id);
// Whether the name or bundle identifier contains one of the browser names.
bool is_browser(std::string_view app_name, const std::optional<std::string>& bundle_id);

enum class SessionKind : std::uint8_t { Recording, LiveTranscript };
// "recording" or "live_transcript", as the events' metadata names it.
std::string_view session_kind_text(SessionKind kind);

// What the collector uses of its surroundings; tests replace them.
struct CollectorSeams {
  // The frontmost application; the system's X11 probe when null.
  platform::desktop_context::WindowProbe* probe = nullptr;
  // Where the settings are read each cycle; `Config::config_path()` when empty.
  std::function<std::filesystem::path()> config_path;
  // The time stamped on events (UTC); the system clock when empty.
  std::function<base::timefmt::DateTime()> now;
  // The pause between cycles; 1.5 s in 100 ms steps, cut short by the stop flag, when
  // empty.
  std::function<void(const std::atomic<bool>& stop)> wait;
};

// One collector's state and one cycle of its loop, apart from its thread so that a
// test can run cycles one by one.
class CollectorCycle {
 public:
  CollectorCycle(std::string session_id, SessionKind kind, DesktopContextConfig settings, CollectorSeams seams);
  // Re-reads the settings, takes a snapshot and appends what changed.
  void run_once();
  const DesktopContextConfig& settings() const { return settings_; }

 private:
  void reload_settings();
  void record(const Snapshot& snapshot);
  context_store::NewContextEvent event_for(const Snapshot& snapshot, bool window) const;

  std::string session_id_;
  SessionKind kind_;
  DesktopContextConfig settings_;
  CollectorSeams seams_;
  // The last snapshot written, held without its title while the title may not be
  // recorded: forgetting it would write the application again every cycle.
  std::optional<Snapshot> remembered_;
  bool settings_unreadable_ = false;  // warned once until they read again
};

// The 1.5 s pause between cycles, in 100 ms steps, ended early by the stop flag.
void wait_between_cycles(const std::atomic<bool>& stop);

// One running collector: its thread runs cycles until the handle is stopped or dropped.
class DesktopContextCollector {
 public:
  // Disabled when `settings` disable it; SpawnFailed when the thread does not start.
  static std::expected<DesktopContextCollector, DesktopContextError> start(std::string session_id, bool live_transcript,
                                                                           const DesktopContextConfig& settings,
                                                                           CollectorSeams seams = {});

  DesktopContextCollector(DesktopContextCollector&&) noexcept = default;
  DesktopContextCollector& operator=(DesktopContextCollector&&) = delete;
  DesktopContextCollector(const DesktopContextCollector&) = delete;
  ~DesktopContextCollector();

  // Sets the stop flag and waits for the thread, which notices it within one step.
  void stop();

 private:
  DesktopContextCollector(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// The selection read of the desktop dictation, handed in by the layer that has it.
using SelectionRead = std::function<std::expected<std::string, DesktopContextError>()>;
// Runs `read` inside the native guard ("selection_capture"); without one, "selected
// text is not available on this platform".
std::expected<std::string, DesktopContextError> read_selected_text(const SelectionRead& read);

}  // namespace orvane::graph::desktop_context
