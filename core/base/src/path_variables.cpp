#include "orvane/base/path_variables.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "orvane/base/expand_home.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::base {

std::optional<std::string> named_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !text::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> path_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  if (name == "HOME") return std::filesystem::path(value);
  return expand_home(std::filesystem::path(value));
}

std::optional<std::string> path_variable_problem() {
  for (const PathVariable& variable : path_variables) {
    const char* raw = std::getenv(std::string(variable.name).c_str());
    if (raw == nullptr) continue;
    if (*raw == '\0') {
      if (variable.name != "HOME") continue;
      return fmt::format("HOME is set but empty, so there is no home folder for the settings and the meetings; set "
                         "HOME to {} (an absolute path) or unset it",
                         variable.names);
    }
    const auto place = path_variable(variable.name);
    if (place && place->is_absolute()) continue;
    const std::string shown = text::to_valid_utf8(raw);
    if (variable.name == "HOME")
      return fmt::format("HOME \"{}\" is a relative path, so it names no one home folder; set HOME to {} (an "
                         "absolute path)",
                         shown, variable.names);
    return fmt::format("{} \"{}\" is a relative path, so {} would be another place in every folder pellum is "
                       "started from; set {} to an absolute path or begin it with ~/",
                       variable.name, shown, variable.names, variable.name);
  }
  return std::nullopt;
}

}  // namespace orvane::base
