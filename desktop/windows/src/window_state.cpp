// The window-state file: read through the record kit, set aside when it cannot be read,
// written through the durable writer.
#include "orvane/desktop_windows/window_state.hpp"

#include <spdlog/spdlog.h>

#include <array>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/set_aside.hpp"

namespace orvane::desktop_windows::window_state {
namespace {

// Far more than any number of windows needs; a larger file is not ours.
constexpr std::size_t read_budget = 1u << 20;

constexpr std::array<std::string_view, 7> transient_labels = {
    "note", "meeting-prompt", "call-prompt", "dictation-overlay", "copilot-hud", "libreta", "recording-pill"};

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

namespace {

// Never written over: the next save starts a fresh file beside the kept one.
void keep_aside(const std::filesystem::path& path, const std::string& why) {
  if (auto kept = base::util::set_aside(path, {}); kept)
    spdlog::warn("window state set aside path={} error={}", kept->string(), why);
  else
    spdlog::warn("window state could not be set aside path={} error={}", path.string(), kept.error().text());
}

}  // namespace

WindowStates load(const std::filesystem::path& path) {
  auto bytes = base::util::read_file(path, read_budget);
  if (!bytes) {
    if (bytes.error().kind() != IoErrorKind::NotFound) keep_aside(path, bytes.error().text());
    return {};
  }
  auto states = json::read<WindowStates>(*bytes);
  if (states) return std::move(*states);
  keep_aside(path, states.error().message);
  return {};
}

std::expected<void, IoError> save(const std::filesystem::path& path, const WindowStates& states) {
  json::Json out = json::Json::object();
  for (const auto& [key, state] : states) out[key] = json::write(state);
  return base::util::write_atomic(path, json::dump(out, true));
}

}  // namespace orvane::desktop_windows::window_state
