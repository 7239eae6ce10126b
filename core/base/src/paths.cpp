#include "orvane/base/paths.hpp"

#include <cstdlib>

#include "orvane/platform/user.hpp"

namespace orvane::config {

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

}  // namespace orvane::config
