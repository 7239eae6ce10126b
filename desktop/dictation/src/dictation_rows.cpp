// The dictation rows: the stop request, the history's newest records, the shortcut,
// the palette's close.
#include "orvane/desktop_dictation/dictation_rows.hpp"

#include <algorithm>
#include <fmt/core.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/desktop_main/setting_values.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_dictation::commands {

desktop_main::commands::ShortcutSettings dictation_shortcut_settings(const desktop_state::AppState& state) {
  return {state.dictation_shortcut_enabled->load(), state.dictation_shortcut->get(),
          desktop_main::commands::shortcut_choices(desktop_main::commands::dictation_shortcut_choices)};
}

std::expected<std::string, DictationCommandError> stop_dictation(const desktop_state::AppState& state) {
  if (state.dictation_active->load()) {
    // The engine polls the flag and finishes the utterance it is hearing; the delivery
    // measures from this instant.
    state.dictation_release->set(std::chrono::steady_clock::now());
    state.dictation_stopping->store(true);
    return "Dictation stop requested";
  }
  // A missing, stale or unreadable claim is no dictation at all.
  if (storage::pid::holder(base::data_dir() / base::data_files::dictation_pid))
    return std::unexpected(DictationCommandError::OwnedElsewhere{});
  return std::unexpected(DictationCommandError::NotActive{});
}

std::size_t recent_dictations_limit(std::optional<std::uint64_t> limit) {
  constexpr std::uint64_t most = dictation::dictation_memory::history_limit;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit.value_or(6), 1, most));
}

}  // namespace orvane::desktop_dictation::commands

namespace orvane::desktop_dictation {

namespace dd = desktop_dispatch;
namespace dm = dictation::dictation_memory;
using State = std::shared_ptr<desktop_state::AppState>;

void bind_dictation_rows(dd::Rows& rows, const DictationRowServices& services) {
  rows.bind("cmd_stop_dictation", dd::command(dd::state<desktop_state::AppState>(),
                                              [](const State& state) { return commands::stop_dictation(*state); }));
  rows.bind("cmd_recent_dictations",
            dd::command(dd::optional_key<std::uint64_t>("limit"),
                        [](std::optional<std::uint64_t> limit)
                            -> std::expected<std::vector<dm::DictationMemoryRecord>, std::string> {
                          auto records = dm::load_recent(commands::recent_dictations_limit(limit));
                          if (!records)
                            return std::unexpected(
                                fmt::format("Could not load recent dictations: {}", records.error().text()));
                          return std::move(*records);
                        }));
  rows.bind("cmd_dictation_shortcut_settings",
            dd::command(dd::state<desktop_state::AppState>(),
                        [](const State& state) { return commands::dictation_shortcut_settings(*state); }));
  rows.bind("palette_close", dd::command([shell = services.shell, state = services.state] {
              desktop_state::Shell* running = shell ? shell() : nullptr;
              // Before the loop runs no palette is open; a missing state has nothing to reset.
              if (running != nullptr && state) desktop_windows::commands::palette_close(*running, *state);
            }));
}

}  // namespace orvane::desktop_dictation
