#include "orvane/base/paths.hpp"
#include "orvane/base/expand_home.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/desktop_home.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::base {

namespace fs = std::filesystem;

fs::path home_dir() {
  if (const char* home = std::getenv("HOME")) return fs::path(home);
  if (auto home = platform::account_home_dir()) return *home;
  return fs::path("/tmp");
}

fs::path expand_home(const fs::path& path) {
  const std::string_view text = path.native();
  if (text != "~" && !text.starts_with("~/")) return path;
  std::string_view rest = text.substr(1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest.empty() ? home_dir() : home_dir() / rest;
}

std::string home_shortened(const fs::path& path) {
  const fs::path home = home_dir().lexically_normal();
  const fs::path relative = path.lexically_normal().lexically_relative(home);
  if (!home.is_absolute() || home == "/" || !path.is_absolute() || relative.empty() || *relative.begin() == "..")
    return path.string();
  return relative == "." ? std::string("~") : "~/" + relative.string();
}

// A relative value of a variable is refused as the program starts (path_variable_problem);
// these readers never fail, so they keep their fall-backs for what is refused.
fs::path data_dir() {
  if (auto dir = path_variable("ORVANE_DATA_DIR"); dir && dir->is_absolute()) return *dir;
  return home_dir() / ".orvane";
}

fs::path config_path() {
  if (auto explicit_path = path_variable("ORVANE_CONFIG_PATH")) return *explicit_path;
  return ordinary_config_path();
}

fs::path ordinary_config_path() {
  const auto xdg = path_variable("XDG_CONFIG_HOME");
  return (xdg ? *xdg : home_dir() / ".config") / "orvane" / "config.toml";
}

}  // namespace orvane::base

namespace orvane::base::overlays {

namespace {

namespace fs = std::filesystem;

bool absolute_text(std::string_view text) { return !text.empty() && text.front() == '/'; }

// Component by component, never asking the file system: "." goes, ".." takes back the
// ordinary component before it (or goes when there is none).
fs::path normalized(const fs::path& path) {
  fs::path out = path.has_root_directory() ? fs::path("/") : fs::path();
  std::vector<fs::path> parts;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (const fs::path& part : parts) out /= part;
  return out;
}

}  // namespace

fs::path user_home_dir() {
  return choose_home(std::getenv("HOME"), platform::account_home_dir).value_or(fs::path("/tmp"));
}

fs::path orvane_home_dir() {
  const char* value = std::getenv("ORVANE_HOME");
  const fs::path home = user_home_dir();
  if (value == nullptr || *value == '\0') return home / ".orvane";
  const std::string_view raw(value);
  if (text::valid_utf8(raw)) {
    for (std::string_view prefix : {"${HOME}", "$HOME", "~"}) {
      if (!raw.starts_with(prefix)) continue;
      if (raw.size() == prefix.size()) return home;
      const char next = raw[prefix.size()];
      if (next != '/' && next != '\\') continue;
      std::string_view rest = raw.substr(prefix.size());
      while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
      return normalized(home / rest);
    }
  }
  if (absolute_text(raw)) return normalized(fs::path(raw));
  return normalized(home / raw);
}

}  // namespace orvane::base::overlays
