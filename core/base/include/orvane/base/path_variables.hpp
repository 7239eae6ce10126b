// The environment variables that name a place, read by one rule wherever a program
// reads them: "~/" at the start stands for the home, and a relative value (or an empty
// HOME) is refused at start with its name and the reason, never dropped in silence for
// another place. An MCP client's `env` or a unit file sets them with no shell, so "~/"
// and relative values reach the program as written.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

struct PathVariable {
  std::string_view name;
  std::string_view names;  // what it names, for the refusal
};

inline constexpr std::array<PathVariable, 6> path_variables = {{
    {"HOME", "your home folder"},
    {"ORVANE_DATA_DIR", "the data directory"},
    {"ORVANE_CONFIG_PATH", "the settings file"},
    {"XDG_CONFIG_HOME", "the folder of settings files"},
    {"ORVANE_SHERPA_MODEL_DIR", "the sherpa model folder"},
    {"PELLUM_MCP_SELECTION", "the file of meetings shared with AI tools"},
}};

// Every other variable the code reads, with what it holds: so that each variable read is
// declared on one side or the other, and one that names a place is read by the rule
// above or says here which rule it keeps. `scripts/house-check` holds the code to both
// lists.
struct OtherVariable {
  std::string_view name;
  std::string_view holds;
};

inline constexpr auto other_variables = std::to_array<OtherVariable>({
    // Places read by a rule of their own.
    {"ORVANE_HOME", "the state home: \"~\" and \"$HOME\" are the home, a relative value lies beneath it"},
    {"XDG_DATA_HOME", "the data home as XDG reads it: an absolute value, else ~/.local/share"},
    {"ORVANE_FFMPEG", "the ffmpeg program, a relative one looked up as a command is"},
    {"SHELL", "the login shell's program"},
    {"PATH", "the program search list"},
    {"APPDIR", "the mount of a running AppImage, set by its runtime"},
    {"HOMEBREW_PREFIX", "one more folder where parakeet is looked for"},
    {"ORVANE_APPLE_FM_HELPER", "the Apple model's helper, on macOS only"},
    {"HF_HOME", "handed to the Python engines as it is set"},
    {"TMPDIR", "handed to the Python engines as it is set"},
    {"USER", "handed to the Python engines as it is set"},
    {"XDG_CACHE_HOME", "handed to the Python engines as it is set"},
    {"PELLUM_DEV_CALL_TRACE", "a development file of the desktop's calls"},
    {"PELLUM_DEV_MAIN_PAGE", "a development page for the main window"},
    {"PELLUM_DEV_PAGE_SCRIPT", "a development script for the pages"},
    {"PELLUM_DEV_PAGE_SCRIPT_WINDOW", "the window the development script runs in"},
    {"PELLUM_DEV_UPDATE_CA", "a development certificate for the update feed"},
    // Keys and addresses.
    {"ANTHROPIC_API_KEY", "a provider key"},
    {"MISTRAL_API_KEY", "a provider key"},
    {"OPENAI_API_KEY", "a provider key"},
    {"ORVANE_OPENAI_COMPATIBLE_API_KEY", "a provider key"},
    {"PELLUM_OPENAI_API_KEY", "a provider key"},
    {"PELLUM_OPENROUTER_API_KEY", "a provider key"},
    {"ORVANE_ANTHROPIC_API_BASE", "a provider's address"},
    {"ORVANE_MISTRAL_API_BASE", "a provider's address"},
    {"ORVANE_OPENAI_API_BASE", "a provider's address"},
    {"ORVANE_OPENROUTER_API_BASE", "a provider's address"},
    {"OLLAMA_HOST", "the local model server's address"},
    {"ORVANE_DICTATION_OLLAMA_PORT", "the local model server's port for dictation"},
    {"ORVANE_MODEL_HUB_URL", "the address models are downloaded from"},
    {"PELLUM_CLOUD_URL", "the cloud service's address"},
    {"PELLUM_CLOUD_WEB_URL", "the cloud service's web address"},
    {"PELLUM_CLOUD_PUBLISHABLE_KEY", "the cloud service's public key"},
    {"PELLUM_GOOGLE_CLIENT_ID", "the calendar sign-in's client"},
    {"PELLUM_GOOGLE_CLIENT_SECRET", "the calendar sign-in's client secret"},
    {"PELLUM_DEV_GOOGLE_BASE", "a development address for the calendar"},
    {"PELLUM_DEV_UPDATE_ENDPOINT", "a development update feed"},
    {"PELLUM_DEV_UPDATE_PUBKEY", "a development update feed's key"},
    // The session, the terminal and the language.
    {"DBUS_SESSION_BUS_ADDRESS", "the session bus"},
    {"DISPLAY", "the X display"},
    {"WAYLAND_DISPLAY", "the Wayland display"},
    {"XDG_CURRENT_DESKTOP", "the desktop environment's name"},
    {"GALLIUM_DRIVER", "the rendering driver"},
    {"LIBGL_ALWAYS_SOFTWARE", "software rendering"},
    {"COLUMNS", "the terminal's width"},
    {"TERM", "the terminal's kind"},
    {"NO_COLOR", "no colour on the terminal"},
    {"LANG", "the locale"},
    {"LANGUAGE", "the languages in order"},
    {"LC_ALL", "the locale"},
    {"LC_CTYPE", "the locale's characters"},
    {"LC_MESSAGES", "the locale's messages"},
    {"LC_TIME", "the locale's times"},
    {"ORVANE_LANG", "the interface language"},
    // Switches and markers.
    {"ORVANE_AUDIO_DECODE_WORKER_V1", "the decode worker's marker"},
    {"ORVANE_CAPTURE_RECOVERY_TEST", "a capture recovery test in progress"},
    {"ORVANE_CLI_RESTRICTED_POLICY", "the command line's restricted policy"},
    {"ORVANE_DEBUG_UPDATE_STATE", "a simulated update state"},
    {"ORVANE_DICTATION_FOCUS_FRONTMOST", "dictation's focus check"},
    {"ORVANE_MCP_OUTER_PROCESS_GROUP", "the MCP server's marker, removed at start"},
    {"ORVANE_POLICY_GRAPH_CORPUS_ROOT", "removed at start, read by nothing"},
    {"ORVANE_TRACE", "the audio trace switch"},
    {"PELLUM_CALL_DETECTION_FIRST_PASS_MS", "the wait before the first call detection, in development builds"},
    {"PELLUM_ISOLATED_STATE", "the state kept apart from ~/.orvane"},
    {"PELLUM_VALIDATION_PROFILE", "the keyring profile of a development build"},
    {"SPDLOG_LEVEL", "the log level"},
});

// A variable whose name the user gives (a setting's `secret_env`, a provider key's slot, a
// `$NAME` in a command setting's text), read by one rule: its value when it is set and
// text, else none. Names read this way are the user's, so no list can declare them.
std::optional<std::string> named_variable(std::string_view name);

// The place a path variable names: none when it is unset or empty; "~" and "~/…" are
// the home (HOME itself is taken as written). A relative value comes back as it is, for
// path_variable_problem to refuse.
std::optional<std::filesystem::path> path_variable(std::string_view name);

// The first path variable that names no usable place, as the sentence that says which
// and why; none when every one is unset or absolute.
std::optional<std::string> path_variable_problem();

}  // namespace orvane::base
