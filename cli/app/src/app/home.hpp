// Which home this `pellum` works in. The `pellum` installed beside `pellum-app` (the
// one the desktop program links onto PATH) is the desktop's own command line: it works
// in the desktop's home, `~/.pellum`, exactly as the desktop points its children there,
// unless the user named the places. Any other `pellum` keeps `~/.orvane` or what the
// variables say.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cli_app {

enum class HomeSource { Desktop, Variables, Default };

struct HomeChoice {
  HomeSource source = HomeSource::Default;
  std::filesystem::path data_dir;
  // The desktop program installed beside this `pellum`, when there is one.
  std::optional<std::filesystem::path> desktop_program;
  // The desktop's home for this user (`<home>/.pellum`), when a home is known.
  std::optional<std::filesystem::path> desktop_home;
};

// `pellum-app` (or the development build's `pellum-app-dev`) as an executable file in
// `folder`, else none.
std::optional<std::filesystem::path> desktop_program_in(const std::filesystem::path& folder);

// The folder of the running program (its real file, links resolved), else none.
std::optional<std::filesystem::path> own_program_folder();

// For the desktop's `pellum` with none of ORVANE_DATA_DIR, ORVANE_HOME and
// ORVANE_CONFIG_PATH set: sets them (and PELLUM_ISOLATED_STATE) to the desktop's home,
// as the desktop does at its start. Called first, before any thread exists.
void adopt_desktop_home();

// Where this run works and why, from the environment as it is now.
HomeChoice current_home_choice();

// "desktop", "variables" or "default".
std::string_view home_source_name(HomeSource source);

// One or two sentences for `pellum paths`: which home and why, and for another
// `pellum` how to reach the desktop's library when there is one.
std::string home_explanation(const HomeChoice& choice);

// Whether the user named the settings file with ORVANE_CONFIG_PATH (not this program,
// pointing it at the desktop's home).
bool settings_variable_set_by_user();

// One sentence for `pellum paths`: the settings file read, and which variable chose it,
// if any.
std::string settings_explanation();

// Settings files that exist where a person may have written them (the ordinary one and
// the desktop program's) and that this run does not read.
std::vector<std::filesystem::path> unread_settings_files();

// The sentence that names one of them beside the file that is read.
std::string unread_settings_text(const std::filesystem::path& unread);

}  // namespace orvane::cli_app
