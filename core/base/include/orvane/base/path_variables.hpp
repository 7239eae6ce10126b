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

// The place a path variable names: none when it is unset or empty; "~" and "~/…" are
// the home (HOME itself is taken as written). A relative value comes back as it is, for
// path_variable_problem to refuse.
std::optional<std::filesystem::path> path_variable(std::string_view name);

// The first path variable that names no usable place, as the sentence that says which
// and why; none when every one is unset or absolute.
std::optional<std::string> path_variable_problem();

}  // namespace orvane::base
