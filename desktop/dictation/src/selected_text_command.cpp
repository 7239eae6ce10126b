// The selected-text command: the press, the worker and the rewrite's outcome.
#include "orvane/desktop_dictation/selected_text_command.hpp"

#include <thread>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"

namespace orvane::desktop_dictation::commands {

using desktop_state::DictationOverlayState;
using desktop_state::Flag;

namespace {

constexpr std::string_view rewrite_failed_title = "Couldn’t rewrite selection";
constexpr std::string_view rewrite_failed_message =
    "Your writing provider did not return a complete rewrite. Nothing was changed; try again.";

void publish(const RewriteReport& report, std::string_view phase) {
  if (report.publish_phase) report.publish_phase(phase);
}

void notice(const RewriteReport& report, std::string_view title, std::string_view message, bool calm) {
  if (report.dictation_error) report.dictation_error(title, message, calm);
}

void refuse(const SelectedTextServices& services, std::string_view text) {
  if (services.notify) services.notify(selected_text_title, text);
}

bool set(const Flag& flag) { return flag && flag->load(); }

command_transfer::Requests& registry(const SelectedTextServices& services) {
  return services.requests != nullptr ? *services.requests : command_transfer::Requests::process();
}

// Gives the dictation back as its session guard would: the claim, the cancel, the
// capture style, and the indicators that show it.
void give_back(const SelectedTextServices& services) {
  if (services.clear_session) return services.clear_session();
  desktop_state::AppState& state = *services.state;
  state.dictation_active->store(false);
  state.dictation_cancelled->store(false);
  state.dictation_overlay_state->with(
      [](DictationOverlayState& overlay) { overlay.capture_style.reset(); });
  if (services.refresh_capture_indicators) services.refresh_capture_indicators();
}

// The press's checks, each refusal a notification; true when the command may start.
bool press_allowed(const SelectedTextServices& services, config::Config& config) {
  auto loaded = services.settings->load_strict();
  if (!loaded) {
    refuse(services, "Couldn’t read command settings; nothing changed.");
    return false;
  }
  config = std::move(*loaded);
  if (auto ready = command_transfer::preflight(config); !ready) {
    refuse(services, ready.error().text());
    return false;
  }
  if (!services.paste_access || !services.paste_access()) {
    refuse(services, "Turn on your desktop’s accessibility support before using selected-text commands.");
    return false;
  }
  if (services.microphone_ready && !services.microphone_ready()) {
    refuse(services, "Allow microphone access for Pellum before dictating a command.");
    return false;
  }
  if (services.model_ready && !services.model_ready(config)) {
    refuse(services, "Set up your dictation speech model before using selected-text commands.");
    return false;
  }
  return true;
}

void start_command(const SelectedTextServices& services, config::Config config) {
  if (services.stop_mic_test) services.stop_mic_test();
  if (services.claim_dictation) {
    if (auto refused = services.claim_dictation()) return refuse(services, *refused);
  }
  desktop_state::AppState& state = *services.state;
  state.dictation_stopping->store(false);
  state.dictation_cancelled->store(false);
  state.dictation_overlay_state->with(
      [](DictationOverlayState& overlay) { overlay.capture_style = "hold"; });
  auto [request, cancel] = registry(services).begin(state.dictation_cancelled);
  const RewriteSession session{std::move(request), std::move(cancel)};
  command_session_active().store(true, std::memory_order_release);
  if (services.arm_escape) services.arm_escape();
  if (services.refresh_capture_indicators) services.refresh_capture_indicators();
  auto work = [services, config = std::move(config), session] { run_selected_text_worker(services, config, session); };
  if (services.spawn) return services.spawn(std::move(work));
  std::thread(std::move(work)).detach();
}

// After the dictation: the rewrite asked for and applied, or why not.
void rewrite_instruction(const SelectedTextServices& services, const config::Config& config,
                         const RewriteSession& session, const CapturedSelection& selection,
                         std::string_view instruction) {
  publish(services.report, "processing");
  command_transfer::Requests& requests = registry(services);
  const bool ready = services.provider_ready ? services.provider_ready(config) : command_transfer::provider_ready(config);
  if (!ready) {
    rewrite_provider_unavailable(requests, session, services.report);
    return;
  }
  const auto result = services.rewrite ? services.rewrite(selection, config, instruction)
                                       : selection.rewrite(config, instruction);
  const RewriteWriteBack write_back = services.write_back ? services.write_back(selection) : RewriteWriteBack{};
  if (!on_rewrite_result(requests, session, services.report, write_back, result) && session.cancelled_or_stopped())
    publish(services.report, "cancelled");
}

}  // namespace

int rewrite_outcome_code(ReplaceOutcome replaced, std::optional<ClipboardCopyOutcome> copied) {
  switch (replaced) {
    case ReplaceOutcome::Replaced: return 1;
    case ReplaceOutcome::DestinationChanged:
      if (!copied) return 0;  // cancelled before the copy
      switch (*copied) {
        case ClipboardCopyOutcome::Copied:
        case ClipboardCopyOutcome::Cancelled: return 2;
        case ClipboardCopyOutcome::NotCopied: return 3;
        case ClipboardCopyOutcome::ClipboardUncertain: return 4;
      }
      return 3;
    case ReplaceOutcome::Failed: return 5;
    case ReplaceOutcome::Unverified: return 6;
    case ReplaceOutcome::ClipboardNotRestored: return 7;
  }
  return 7;
}

void rewrite_outcome_message(const RewriteReport& report, int code) {
  switch (code) {
    case 0: return publish(report, "cancelled");
    case 1: return publish(report, "typed");
    case 2:
      return notice(report, "Selection changed",
                    "Your rewrite is copied. Choose where to paste it; the changed selection was not replaced.", true);
    case 3:
      return notice(report, "Rewrite not copied",
                    "The selection changed and your rewrite could not be copied. Nothing was replaced; try again "
                    "after checking the clipboard.",
                    false);
    case 4:
      return notice(report, "Check your clipboard",
                    "Nothing was replaced. Pellum could not restore your previous clipboard; check it before trying "
                    "again.",
                    false);
    case 5:
      return notice(report, "Couldn’t replace selection",
                    "The field refused a safe replacement. Your selection and clipboard were not intentionally "
                    "changed; check the field before trying again.",
                    false);
    case 6:
      return notice(report, "Couldn’t verify rewrite",
                    "The edit was requested, but Pellum could not verify it. Check the field before trying again.",
                    false);
    default:
      return notice(report, "Check your clipboard",
                    "The rewrite was verified, but Pellum could not restore your previous clipboard. Check it "
                    "before trying again.",
                    false);
  }
}

bool RewriteSession::cancelled_or_stopped() const {
  return set(cancel) || (request && request->cancelled.load());
}

bool on_rewrite_result(command_transfer::Requests& requests, const RewriteSession& session,
                       const RewriteReport& report, const RewriteWriteBack& write_back,
                       const std::expected<std::string, dictation_polish::PolishError>& result) {
  if (set(session.cancel) || !requests.claim(session.request)) return false;
  if (!result) {
    notice(report, rewrite_failed_title, rewrite_failed_message, false);
    return true;
  }
  static const std::atomic<bool> never{false};
  const std::atomic<bool>& cancel = session.cancel ? *session.cancel : never;
  int code = 0;
  if (!session.cancelled_or_stopped() && write_back.replace) {
    const ReplaceOutcome replaced = write_back.replace(*result, cancel);
    std::optional<ClipboardCopyOutcome> copied;
    if (replaced == ReplaceOutcome::DestinationChanged && !session.cancelled_or_stopped()) {
      copied = write_back.copy ? write_back.copy(*result, [&session] { return session.cancelled_or_stopped(); })
                               : ClipboardCopyOutcome::NotCopied;
    }
    code = rewrite_outcome_code(replaced, copied);
  }
  rewrite_outcome_message(report, code);
  return true;
}

bool rewrite_provider_unavailable(command_transfer::Requests& requests, const RewriteSession& session,
                                  const RewriteReport& report) {
  if (set(session.cancel) || !requests.claim(session.request)) return false;
  notice(report, "Writing provider unavailable",
         "Reconnect your selected writing provider in Settings, then try again. Nothing was changed.", false);
  return true;
}

config::Config command_dictation_settings(config::Config config) {
  config::DictationConfig& dictation = config.dictation;
  dictation.destination = "insert";
  dictation.cleanup_engine = "none";
  dictation.daily_note_log = false;
  dictation.voice_commands_enabled = false;
  dictation.voice_snippets.clear();
  dictation.experience.writing_style = "literal";
  return config;
}

std::atomic<bool>& command_session_active() {
  static std::atomic<bool> active{false};
  return active;
}

void run_selected_text_command(const SelectedTextServices& services, CommandKey key) {
  if (services.hotkeys_suppressed && services.hotkeys_suppressed()) return;
  std::atomic<bool>& active = command_session_active();
  if (key == CommandKey::Released) {
    if (!active.load(std::memory_order_acquire)) return;
    const bool hold = services.state->dictation_overlay_state->with(
        [](const DictationOverlayState& overlay) { return overlay.capture_style == "hold"; });
    // The release ends the listening; the instruction is then transcribed and sent.
    if (hold) services.state->dictation_stopping->store(true);
    return;
  }
  if (active.load(std::memory_order_acquire)) return;
  config::Config config;
  if (!press_allowed(services, config)) return;
  start_command(services, std::move(config));
}

void run_selected_text_worker(const SelectedTextServices& services, const config::Config& config,
                              const RewriteSession& session) {
  const Flag& stop = services.state->dictation_stopping;
  const Flag& cancel = services.state->dictation_cancelled;
  // An unset step, or one that failed, reads as nothing captured or heard.
  std::optional<CapturedSelection> captured;
  if (services.capture)
    if (auto got = services.capture(config)) captured.emplace(std::move(*got));
  if (!captured) {
    if (!set(cancel)) {
      if (services.show_overlay) services.show_overlay();
      notice(services.report, "Couldn’t read selection",
             "Select text in an allowed, editable field and try again. Secure or protected fields cannot be "
             "rewritten.",
             false);
    }
  } else if (!set(cancel) && !set(stop)) {
    publish(services.report, "starting");
    if (services.show_overlay) services.show_overlay();
    std::optional<std::string> instruction;
    if (services.dictate)
      if (auto heard = services.dictate(command_dictation_settings(config), stop, cancel)) instruction = std::move(*heard);
    if (set(cancel)) {
      publish(services.report, "cancelled");
    } else if (instruction && !base::text::is_blank(*instruction)) {
      rewrite_instruction(services, config, session, *captured, *instruction);
    } else {
      notice(services.report, "Didn’t hear a command",
             "Hold the command shortcut while speaking, then release it to rewrite the selection.", true);
    }
  }
  command_session_active().store(false, std::memory_order_release);
  give_back(services);
}

}  // namespace orvane::desktop_dictation::commands
