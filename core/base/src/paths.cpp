#include "orvane/base/paths.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/platform/user.hpp"

namespace orvane::base {

namespace fs = std::filesystem;

fs::path home_dir() {
  if (const char* home = std::getenv("HOME")) return fs::path(home);
  if (auto home = platform::account_home_dir()) return *home;
  return fs::path("/tmp");
}

fs::path data_dir() {
  const char* dir = std::getenv("ORVANE_DATA_DIR");
  if (dir != nullptr && dir[0] == '/') return fs::path(dir);
  return home_dir() / ".orvane";
}

fs::path config_path() {
  const char* explicit_path = std::getenv("ORVANE_CONFIG_PATH");
  if (explicit_path != nullptr && *explicit_path != '\0') return fs::path(explicit_path);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base = (xdg != nullptr && *xdg != '\0') ? fs::path(xdg) : home_dir() / ".config";
  return base / "orvane" / "config.toml";
}

}  // namespace orvane::base

namespace orvane::base::overlays {

std::filesystem::path orvane_home_dir() {
  namespace fs = std::filesystem;
  const char* value = std::getenv("ORVANE_HOME");
  if (value == nullptr || *value == '\0') return base::home_dir() / ".orvane";
  const std::string_view text(value);
  for (std::string_view prefix : {"${HOME}", "$HOME", "~"}) {
    if (text.starts_with(prefix) && (text.size() == prefix.size() || text[prefix.size()] == '/'))
      return fs::path(base::home_dir().native() + std::string(text.substr(prefix.size())));
  }
  if (!text.starts_with('/')) return base::home_dir() / text;
  return fs::path(text);
}

}  // namespace orvane::base::overlays
