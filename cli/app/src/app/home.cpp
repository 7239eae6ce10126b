#include "app/home.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "orvane/base/desktop_home.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/programs.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

// Set when this program pointed the variables at the desktop's home itself: then none
// of them was the user's.
bool adopted = false;

bool state_home_named() {
  const char* state_home = std::getenv("ORVANE_HOME");
  return state_home != nullptr && *state_home != '\0';
}

bool places_named() {
  return base::path_variable("ORVANE_DATA_DIR") || base::path_variable("ORVANE_CONFIG_PATH") || state_home_named();
}

// The variables that keep this pellum out of the desktop's home, as the user set them.
std::vector<std::string_view> named_by_user() {
  std::vector<std::string_view> named;
  if (adopted) return named;
  if (base::path_variable("ORVANE_DATA_DIR")) named.push_back("ORVANE_DATA_DIR");
  if (state_home_named()) named.push_back("ORVANE_HOME");
  if (base::path_variable("ORVANE_CONFIG_PATH")) named.push_back("ORVANE_CONFIG_PATH");
  return named;
}

std::string listed(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
  return text;
}

// The home the desktop chooses, by the rule it starts with.
std::optional<fs::path> user_home() { return base::choose_home(std::getenv("HOME"), platform::account_home_dir); }

}  // namespace

std::optional<fs::path> desktop_program_in(const fs::path& folder) {
  for (const char* name : {"pellum-app", "pellum-app-dev"})
    if (auto found = base::programs::find(name, folder)) return found;
  return std::nullopt;
}

std::optional<fs::path> own_program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return std::nullopt;
  return exe.parent_path();
}

void adopt_desktop_home() {
  if (places_named()) return;
  const auto folder = own_program_folder();
  if (!folder || !desktop_program_in(*folder)) return;
  const auto home = user_home();
  if (!home) return;
  base::point_variables_at(base::desktop_data_dir(*home));
  adopted = true;
}

bool settings_variable_set_by_user() { return !adopted && base::path_variable("ORVANE_CONFIG_PATH").has_value(); }

HomeChoice current_home_choice() {
  HomeChoice choice;
  choice.data_dir = base::data_dir();
  if (const auto home = user_home()) choice.desktop_home = base::desktop_data_dir(*home);
  if (const auto folder = own_program_folder()) choice.desktop_program = desktop_program_in(*folder);
  const bool in_desktop_home = choice.desktop_home && base::util::same_path(choice.data_dir, *choice.desktop_home);
  if (choice.desktop_program && in_desktop_home)
    choice.source = HomeSource::Desktop;
  else if (places_named())
    choice.source = HomeSource::Variables;
  return choice;
}

std::string_view home_source_name(HomeSource source) {
  switch (source) {
    case HomeSource::Desktop: return "desktop";
    case HomeSource::Variables: return "variables";
    case HomeSource::Default: return "default";
  }
  return "default";
}

std::string home_explanation(const HomeChoice& choice) {
  const std::string data = choice.data_dir.string();
  if (choice.source == HomeSource::Desktop)
    return fmt::format("the desktop program's home {}: this pellum is installed beside {}.", data,
                       choice.desktop_program->string());
  const bool desktop_library = choice.desktop_home && base::util::same_path(choice.data_dir, *choice.desktop_home);
  const std::vector<std::string_view> named = named_by_user();
  if (base::path_variable("ORVANE_DATA_DIR"))
    return fmt::format("{}, as ORVANE_DATA_DIR says{}.", data, desktop_library ? " (the desktop program's home)" : "");
  std::string text;
  if (!choice.desktop_program)
    text = fmt::format("the default {}: ORVANE_DATA_DIR is not set and no pellum-app is installed beside this pellum.",
                       data);
  else if (!named.empty())
    text = fmt::format("the default {}: ORVANE_DATA_DIR is not set, and {} {} set, so this pellum keeps out of the "
                       "desktop program's home.",
                       data, listed(named), named.size() == 1 ? "is" : "are");
  else
    text = fmt::format("the default {}: ORVANE_DATA_DIR is not set.", data);
  std::error_code ec;
  if (choice.desktop_home && fs::is_directory(*choice.desktop_home, ec)) {
    const std::string home = choice.desktop_home->string();
    text += fmt::format(
        " The desktop program keeps its library in {}; to work in it, run: export ORVANE_DATA_DIR={} "
        "ORVANE_CONFIG_PATH={}",
        home, base::text::shell_quote(home), base::text::shell_quote((*choice.desktop_home / "config.toml").string()));
  }
  return text;
}

std::string settings_explanation() {
  const std::string file = base::config_path().string();
  if (adopted) return fmt::format("the settings file {}: the desktop program's, in its home.", file);
  if (base::path_variable("ORVANE_CONFIG_PATH")) return fmt::format("the settings file {}: ORVANE_CONFIG_PATH names it.", file);
  if (base::path_variable("XDG_CONFIG_HOME"))
    return fmt::format("the settings file {}: ORVANE_CONFIG_PATH is not set, and XDG_CONFIG_HOME names its folder.",
                       file);
  return fmt::format("the settings file {}: neither ORVANE_CONFIG_PATH nor XDG_CONFIG_HOME is set, so it is the one "
                     "in your home folder.",
                     file);
}

std::vector<fs::path> unread_settings_files() {
  const fs::path read = base::config_path();
  std::vector<fs::path> candidates = {base::ordinary_config_path()};
  if (const auto home = user_home()) candidates.push_back(base::desktop_data_dir(*home) / "config.toml");
  std::vector<fs::path> unread;
  for (const fs::path& file : candidates) {
    std::error_code ec;
    if (!fs::exists(file, ec) || base::util::same_path(file, read) || file.lexically_normal() == read.lexically_normal())
      continue;
    if (std::ranges::find(unread, file) == unread.end()) unread.push_back(file);
  }
  return unread;
}

std::string unread_settings_text(const fs::path& unread) {
  return fmt::format("the settings file {} exists but is not read: this pellum reads {}.", unread.string(),
                     base::config_path().string());
}

}  // namespace orvane::cli_app
