// The window-state file: one of the data directory's state files, set aside when it
// cannot be read.
#include "orvane/desktop_shell/window_state.hpp"

#include <spdlog/spdlog.h>

#include <array>

#include "orvane/base/json/record.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/state_file.hpp"

namespace orvane::desktop_shell::window_state {
namespace {

constexpr std::array<std::string_view, 7> transient_labels = {
    "note", "meeting-prompt", "call-prompt", "dictation-overlay", "copilot-hud", "libreta", "recording-pill"};

// Far more than any number of windows needs; a larger file is not ours. Never written
// over: the next save starts a fresh file beside the kept one.
base::util::StateFile<WindowStates> state_file(const std::filesystem::path& path) {
  return {path, {.budget = 1u << 20,
                 .unreadable = base::util::OnFailure::set_aside,
                 .invalid = base::util::OnFailure::set_aside,
                 .folder = base::util::MakeFolder::owner_only}};
}

}  // namespace

const json::Record<WindowState>& WindowState::json_record() {
  using W = WindowState;
  static const json::Record<W> r{"WindowState",
                                 {
                                     json::defaulted("x", &W::x),
                                     json::defaulted("y", &W::y),
                                     json::defaulted("width", &W::width),
                                     json::defaulted("height", &W::height),
                                     json::defaulted("maximized", &W::maximized),
                                     json::defaulted("fullscreen", &W::fullscreen),
                                     json::defaulted("visible", &W::visible),
                                     json::defaulted("decorated", &W::decorated),
                                 }};
  return r;
}

std::filesystem::path state_path() { return base::data_dir() / "window-state.json"; }

std::string state_key(std::string_view label) {
  return label == "main" ? std::string("pellum-desktop") : std::string(label);
}

bool restores_saved_state(std::string_view label) {
  for (const std::string_view transient : transient_labels)
    if (label == transient) return false;
  return true;
}

WindowStates load(const std::filesystem::path& path) {
  auto loaded = state_file(path).load();
  if (!loaded) {
    spdlog::warn("window state could not be read path={} error={}", path.string(), loaded.error().error().text());
    return {};
  }
  if (loaded->kept)
    spdlog::warn("window state set aside path={} error={}", loaded->kept->string(), loaded->failure->error.text());
  return std::move(loaded->value);
}

std::expected<void, IoError> save(const std::filesystem::path& path, const WindowStates& states) {
  return state_file(path).save(states);
}

}  // namespace orvane::desktop_shell::window_state
