// Selected-text voice commands: the user selects text in another application, holds
// the command shortcut, says what to do with it and lets go; the selection is rewritten
// by the writing provider and replaced in place, or the rewrite is copied when the
// selection changed meanwhile. The press checks everything and claims the dictation;
// a worker thread captures the selection, dictates the instruction literally, asks for
// the rewrite and writes it back, and always gives the dictation back at its end.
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
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/dictation/clipboard_lease.hpp"
#include "orvane/dictation_polish/command_transfer.hpp"

namespace orvane::desktop_dictation::commands {

namespace command_transfer = dictation_polish::command_transfer;
using command_transfer::CapturedSelection;
using command_transfer::ReplaceOutcome;
using dictation::command_rewrite::text_transfer::ClipboardCopyOutcome;

inline constexpr std::string_view selected_text_title = "Selected-text commands";

// How an outcome reaches the dictation overlay.
struct RewriteReport {
  // Records and publishes a dictation phase ("starting", "listening", ...).
  std::function<void(std::string_view phase)> publish_phase;
  // A notice on "dictation:error" (title, message, calm), which also publishes "error".
  std::function<void(std::string_view title, std::string_view message, bool calm)> dictation_error;
};

// 0 cancelled, 1 replaced and verified, 2 to 4 the selection changed (copied, not
// copied, the previous clipboard not restored), 5 refused, 6 not verified, 7 verified
// but the previous clipboard not restored.
int rewrite_outcome_code(ReplaceOutcome replaced, std::optional<ClipboardCopyOutcome> copied);

// Publishes an outcome: 0 "cancelled", 1 "typed", the others their notice.
void rewrite_outcome_message(const RewriteReport& report, int code);

// One rewrite request: the registry's handle, which a newer request stops, and the
// user's cancel (Escape).
struct RewriteSession {
  std::shared_ptr<command_transfer::RequestState> request;
  desktop_state::Flag cancel;

  bool cancelled_or_stopped() const;
};

// Writes a rewrite back over the captured selection, and copies it instead when the
// selection changed.
struct RewriteWriteBack {
  std::function<ReplaceOutcome(std::string_view rewrite, const std::atomic<bool>& cancel)> replace;
  std::function<ClipboardCopyOutcome(std::string_view rewrite, const std::function<bool()>& cancelled)> copy;
};

// Applies a finished rewrite at most once: false, and nothing done, unless the session
// is still the registry's current one, neither cancelled nor stopped, and not handled.
bool on_rewrite_result(command_transfer::Requests& requests, const RewriteSession& session,
                       const RewriteReport& report, const RewriteWriteBack& write_back,
                       const std::expected<std::string, dictation_polish::PolishError>& result);

// The writing provider cannot be asked: its notice, under the same once-only rule.
bool rewrite_provider_unavailable(command_transfer::Requests& requests, const RewriteSession& session,
                                  const RewriteReport& report);

// The settings the spoken instruction is dictated with: inserted nowhere, no clean-up,
// no daily note, no voice commands or snippets, literal writing.
config::Config command_dictation_settings(config::Config config);

// True from a successful press until the worker thread ends.
std::atomic<bool>& command_session_active();

enum class CommandKey : std::uint8_t { Pressed, Released };

struct SelectedTextServices {
  std::shared_ptr<desktop_state::AppState> state;
  std::shared_ptr<const desktop_state::Settings> settings;
  std::function<bool()> hotkeys_suppressed;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // Whether the accessibility bus is enabled and keys can be posted.
  std::function<bool()> paste_access;
  std::function<bool()> microphone_ready;
  std::function<bool(const config::Config&)> model_ready;
  std::function<void()> stop_mic_test;
  // The dictation start gate: claims the dictation, or its refusal.
  std::function<std::optional<std::string>()> claim_dictation;
  std::function<void()> arm_escape;
  std::function<void()> refresh_capture_indicators;
  std::function<void()> show_overlay;
  RewriteReport report;
  // Gives the dictation back (its flag, Escape, the capture style). Unset: the
  // state's flags are cleared and the indicators refreshed.
  std::function<void()> clear_session;
  // Runs `work` on a thread of its own. Unset: a detached thread.
  std::function<void(std::function<void()> work)> spawn;

  // On the worker thread, the one that later replaces the selection.
  std::function<std::expected<CapturedSelection, dictation_polish::PolishError>(const config::Config&)> capture;
  // Dictates the instruction until `stop` (the release) or `cancel`: its text, or why not.
  std::function<std::expected<std::string, OrvaneError>(const config::Config&, desktop_state::Flag stop,
                                                        desktop_state::Flag cancel)>
      dictate;
  std::function<bool(const config::Config&)> provider_ready;
  std::function<std::expected<std::string, dictation_polish::PolishError>(
      const CapturedSelection&, const config::Config&, std::string_view instruction)>
      rewrite;
  std::function<RewriteWriteBack(const CapturedSelection&)> write_back;
  command_transfer::Requests* requests = nullptr;  // null: the process's registry
};

// The command shortcut's handler; it returns at once.
void run_selected_text_command(const SelectedTextServices& services, CommandKey key);

// The worker: capture, dictation, rewrite, write-back, and the dictation given back.
void run_selected_text_worker(const SelectedTextServices& services, const config::Config& config,
                              const RewriteSession& session);

// ---- The system's side ----

// The focused selection through the system's accessibility and clipboard.
std::expected<CapturedSelection, dictation_polish::PolishError> capture_system_selection(const config::Config& config);
// The verified replacement and the copy through the same, on the capturing thread.
RewriteWriteBack system_write_back(const CapturedSelection& selection);

// The dictation engine on the spoken instruction: "listening" and "processing"
// published, each level handed to `level`; the final text, or the engine's error.
std::expected<std::string, OrvaneError> dictate_instruction(const config::Config& config,
                                                            const desktop_state::Flag& stop,
                                                            const desktop_state::Flag& cancel,
                                                            const RewriteReport& report,
                                                            const std::function<void(std::uint32_t)>& level);

struct CommandShortcutServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // The accelerators of the global keys already watched (the quick-thought key).
  std::function<std::vector<std::string>()> registered;
  // Called on the key watch's thread with each press and release.
  std::function<void(CommandKey)> handler;
};

// At start-up: the `voice_live.command_rewrite_shortcut` chord watched on X11 until the
// program ends. Unset: nothing, and nothing said. A chord without Control, Alt or
// Super, one already in use, or no key watch is a notification; a change takes effect
// at the next start.
void register_selected_text_shortcut(const CommandShortcutServices& services);

}  // namespace orvane::desktop_dictation::commands
