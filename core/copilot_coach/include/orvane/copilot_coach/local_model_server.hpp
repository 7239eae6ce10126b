// The local model server (Ollama) Coach runs on, as both programs' set-ups use it: its
// address, whether a model tag is installed, downloading a model through its API, and
// starting the installed server (the user's service unit, else `ollama serve` left
// running on its own). The wording around these belongs to each program.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/copilot_coach/pull_error.hpp"
#include "orvane/summarize/ollama_adapter.hpp"

namespace orvane::copilot_coach::local_model {

// Where the user gets the model server when it is missing.
inline constexpr std::string_view ollama_download_page = "https://ollama.com/download/linux";

// The monotonic clock and sleep of the set-up's waits, a seam so tests need not wait.
struct SetupClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static SetupClock real();
};

// `OLLAMA_HOST` when it is valid UTF-8 and not blank (trimmed), else the loopback server
// on port 11434; "http://" put in front of an address without a scheme (the server's
// own reading of the variable); without trailing "/" characters.
std::string ollama_base_url();
// The same reading of an address the user saved: blank (or not UTF-8) is the loopback
// server on port 11434.
std::string ollama_base_url(std::string_view address);

// Whether `base` names a server on this computer: only then does nothing leave it.
bool ollama_is_local(std::string_view base);

// Trimmed tags match byte for byte, or ignoring ASCII case once a trailing ":latest" is
// taken off each side that carries it.
bool ollama_tag_installed(const std::vector<std::string>& installed, std::string_view tag);

// Downloads `tag` through the server's API unless it is installed, handing each
// progress frame to `on_frame`, then lists the server's models again into `installed`
// (for up to 5 s while it does not answer). No time limit on the download; each
// failure's text ends by asking to run `pellum coach setup` again.
std::expected<void, PullError> pull_coach_model(
    std::string_view base, std::string_view tag, std::vector<std::string>& installed, const SetupClock& clock,
    const std::function<void(const summarize::ollama::OllamaPullFrame&)>& on_frame);

// The program's path on PATH, as the shell would find it.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// Starts the server: through the user's systemd unit `ollama.service` when
// `use_service_manager` and the unit exists and starts (each `systemctl` a child with a
// 30 s budget), else `ollama` (the path given) with "serve" in a session of its own, its
// streams on the null device, left running and never our child to reap.
std::expected<void, IoError> start_local_model_server(const std::optional<std::filesystem::path>& ollama,
                                                      bool use_service_manager);

}  // namespace orvane::copilot_coach::local_model
