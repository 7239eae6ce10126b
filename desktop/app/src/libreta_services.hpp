// The libreta's services over the running program, for every place that opens it: the
// note rows, the recording pill's button and the note beside a recording that starts.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/desktop_libreta/libreta_window.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_windows/floating_cards.hpp"
#include "meeting_window_services.hpp"
#include "pill_services.hpp"

namespace orvane::desktop_app {

// The meeting reminder's card while one is on screen: a libreta opened after it goes beside it.
inline std::function<std::vector<desktop_libreta::commands::LibretaFrame>()> reminder_cards(
    std::function<desktop_state::Shell*()> shell) {
  return [shell = std::move(shell)] {
    std::vector<desktop_libreta::commands::LibretaFrame> cards;
    const desktop_state::Shell* running = shell ? shell() : nullptr;
    if (running == nullptr) return cards;
    if (const auto card = desktop_windows::commands::reminder_card_on_screen(*running))
      cards.push_back({card->x, card->y, card->width, card->height});
    return cards;
  };
}

inline desktop_libreta::commands::LibretaServices program_libreta_services(
    std::function<desktop_state::Shell*()> shell, std::shared_ptr<desktop_state::AppState> state,
    std::shared_ptr<const desktop_state::Settings> settings) {
  desktop_libreta::commands::LibretaServices libreta;
  libreta.settings = std::move(settings);
  libreta.meeting_window_of = meeting_window_locator(shell);
  libreta.cards_on_screen = reminder_cards(shell);
  libreta.sync_recording_pill = recording_pill_sync(std::move(shell), std::move(state), libreta.settings);
  return libreta;
}

}  // namespace orvane::desktop_app
