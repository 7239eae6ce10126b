// The selected-text command's system side: the selection through AT-SPI and the X11
// clipboard, the instruction through the dictation engine, and the command chord
// followed through X11's raw key events.
#include "orvane/desktop_dictation/selected_text_command.hpp"

#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/quick_thought_key.hpp"
#include "orvane/dictation_session/session.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/clipboard_board.hpp"
#include "orvane/platform/x11_keys.hpp"
#include "orvane/platform/x11_session.hpp"

namespace orvane::desktop_dictation::commands {

using desktop_state::Flag;

namespace {

namespace selection = dictation::command_rewrite::selection;
namespace ds = dictation_session;

// The system's board, or none where there is no clipboard to reach: the browsers that
// take a paste are then refused rather than written some other way.
platform::clipboard::Board* system_board_or_none() {
  auto board = platform::clipboard::system_board();
  return board ? *board : nullptr;
}

selection::SelectionHost system_host() {
  return {&platform::accessibility::system_accessibility(), system_board_or_none()};
}

void publish(const RewriteReport& report, const Flag& cancel, std::string_view phase) {
  if (report.publish_phase && !(cancel && cancel->load())) report.publish_phase(phase);
}

// The instruction's utterances as one text, nothing else written anywhere.
ds::DeliveryTarget instruction_delivery(std::string& text) {
  ds::DeliveryTarget delivery;
  delivery.write_outputs = [](ds::DictationResult result,
                              const std::atomic<bool>* cancel) -> std::optional<ds::DictationResult> {
    if (cancel != nullptr && cancel->load()) return std::nullopt;
    return result;
  };
  delivery.finish_session = [](const std::vector<ds::DictationResult>& results, const std::atomic<bool>* cancel,
                               bool) -> std::optional<ds::DictationResult> {
    if ((cancel != nullptr && cancel->load()) || results.empty()) return std::nullopt;
    ds::DictationResult joined = results.front();
    for (std::size_t i = 1; i < results.size(); ++i) joined.text += " " + results[i].text;
    return joined;
  };
  delivery.deliver = [&text](const ds::DictationResult& result) { text = result.text; };
  return delivery;
}

}  // namespace

std::expected<CapturedSelection, dictation_polish::PolishError> capture_system_selection(const config::Config& config) {
  selection::SelectionHost host = system_host();
  auto captured = CapturedSelection::capture(config, host);
  if (!captured) return std::unexpected(std::move(captured.error()));
  return std::move(*captured);
}

RewriteWriteBack system_write_back(const CapturedSelection& captured) {
  RewriteWriteBack back;
  back.replace = [&captured](std::string_view rewrite, const std::atomic<bool>& cancel) {
    selection::SelectionHost host = system_host();
    return captured.replace(host, rewrite, cancel);
  };
  back.copy = [](std::string_view rewrite, const std::function<bool()>& cancelled) {
    platform::clipboard::Board* board = system_board_or_none();
    if (board == nullptr) return ClipboardCopyOutcome::NotCopied;
    return dictation::command_rewrite::text_transfer::copy_to_clipboard(*board, rewrite, cancelled);
  };
  return back;
}

std::expected<std::string, OrvaneError> dictate_instruction(const config::Config& config,
                                                            const Flag& stop,
                                                            const Flag& cancel,
                                                            const RewriteReport& report,
                                                            const std::function<void(std::uint32_t)>& level) {
  std::string text;
  ds::DictationSessionOptions options;
  options.cancel = cancel;
  const ds::EventSink sink = [&](const ds::DictationEvent& event) {
    if (std::holds_alternative<ds::event::Listening>(event) || std::holds_alternative<ds::event::Accumulating>(event))
      publish(report, cancel, "listening");
    else if (std::holds_alternative<ds::event::Processing>(event))
      publish(report, cancel, "processing");
    else if (const auto* l = std::get_if<ds::event::Level>(&event); l != nullptr && level && !cancel->load())
      level(l->level);
  };
  auto ran = ds::run_session(*stop, config, options, sink, instruction_delivery(text));
  if (!ran) return std::unexpected(std::move(ran.error()));
  return text;
}

void register_selected_text_shortcut(const CommandShortcutServices& services) {
  const config::Config config = services.settings->load();
  const std::optional<std::string>& accelerator = config.voice_live.command_rewrite_shortcut;
  if (!accelerator) return;
  const auto tell = [&](std::string_view body) {
    if (services.notify) services.notify(selected_text_title, body);
  };
  const auto chord = desktop_recording::commands::QuickThoughtChord::parse(*accelerator);
  if (!chord || !chord->has_command_modifier())
    return tell("Choose a command shortcut with Control, Alt or Super, then restart Pellum.");
  for (const std::string& other : services.registered ? services.registered() : std::vector<std::string>{}) {
    if (const auto taken = desktop_recording::commands::QuickThoughtChord::parse(other);
        taken && taken->same_keys(*chord))
      return tell("That shortcut is already in use. Choose different keys, then restart Pellum.");
  }
  const std::string_view unregistered =
      "Couldn’t register your command shortcut. Choose different keys, then restart Pellum.";
  // Global keys need X11; Wayland gives no application the keys of another.
  if (!platform::x11::x11_session()) return tell(unregistered);
  auto watch = platform::x11::KeyWatch::open(0);
  if (!watch) return tell(unregistered);
  std::thread([watch = std::move(*watch), chord = *chord, handler = services.handler]() mutable {
    for (;;) {
      for (const platform::x11::RawKey& key : watch->poll(std::chrono::milliseconds(200))) {
        const auto event = chord.feed(key);
        if (event && handler)
          handler(*event == desktop_recording::commands::KeyEvent::Pressed ? CommandKey::Pressed
                                                                           : CommandKey::Released);
      }
    }
  }).detach();
}

}  // namespace orvane::desktop_dictation::commands
