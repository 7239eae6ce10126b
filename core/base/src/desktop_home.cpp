#include "orvane/base/desktop_home.hpp"

#include <cstdlib>

namespace orvane::base {

namespace fs = std::filesystem;

std::optional<fs::path> choose_home(const char* home_env, const std::function<std::optional<fs::path>()>& account) {
  if (home_env != nullptr && home_env[0] == '/') return fs::path(home_env);
  if (auto found = account(); found && found->is_absolute()) return found;
  return std::nullopt;
}

fs::path desktop_data_dir(const fs::path& home) { return home / ".pellum"; }

void point_variables_at(const fs::path& data_dir) {
  ::setenv("ORVANE_DATA_DIR", data_dir.c_str(), 1);
  ::setenv("ORVANE_HOME", data_dir.c_str(), 1);
  ::setenv("ORVANE_CONFIG_PATH", (data_dir / "config.toml").c_str(), 1);
  ::setenv("PELLUM_ISOLATED_STATE", "1", 1);
}

}  // namespace orvane::base
