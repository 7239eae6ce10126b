#include "orvane/desktop_main/desktop_helpers.hpp"

#include <utility>

#include "orvane/config/config.hpp"
#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_main::commands {

bool main_window_first(std::string_view a, std::string_view b) {
  const bool a_other = a != "main";
  const bool b_other = b != "main";
  if (a_other != b_other) return !a_other;
  // string_view compares through char_traits<char>, which orders bytes as unsigned.
  return a < b;
}

std::optional<std::chrono::steady_clock::time_point> take_dictation_release_instant(
    const desktop_state::AppState& state) {
  if (!state.dictation_release) return std::nullopt;
  return state.dictation_release->with([](auto& slot) { return std::exchange(slot, std::nullopt); });
}

std::filesystem::path meetings_folder(const desktop_state::Settings& settings) { return settings.load().output_dir; }

}  // namespace orvane::desktop_main::commands
