// What the set-up's steps use: the login item as an XDG autostart entry, the debug
// update state, the dictation key, the thread spawner, and the application handle the
// quit hook reads.
#include "orvane/desktop_main/setup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "orvane/base/path_variables.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/application_slot.hpp"

namespace orvane::desktop_main::setup {
namespace {

namespace fs = std::filesystem;

// The application handle: set once by the set-up, read by the quit hook.
std::atomic<desktop_state::Shell*> application_slot{nullptr};

// A desktop entry's Exec argument: quoted, with its reserved characters escaped and
// "%" doubled so no field code is read into a path.
std::string exec_argument(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The folders made on the way (~/.local and ~/.config among them) are owner-only whatever
// the umask, so no other user can drop an entry into this user's menu or autostart;
// folders already there keep their mode.
std::expected<void, IoError> write_in(const fs::path& file, std::string_view text) {
  if (auto made = base::util::make_dirs(file.parent_path(), 0700); !made) {
    const std::string where = file.parent_path().string();
    return std::unexpected(IoError(made.error().kind(), fmt::format("{}: {}", where, made.error().text())));
  }
  return base::util::write_atomic(file, text);
}

// A folder under HOME, the fall-back of an XDG base directory.
fs::path in_home(const char* folder) {
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / folder;
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(fs::path autostart, fs::path executable)
    : entry_(std::move(autostart) / "pellum-app.desktop"), executable_(std::move(executable)) {}

std::expected<void, IoError> AutostartLoginItem::enable() {
  return write_in(entry_, desktop_entry_text(executable_, "Pellum", "pellum-app", true));
}

std::expected<void, IoError> AutostartLoginItem::disable() {
  std::error_code ec;
  fs::remove(entry_, ec);
  if (ec)
    return std::unexpected(IoError(io_kind_of_errno(ec.value()), fmt::format("{}: {}", entry_.string(), ec.message())));
  return {};
}

std::expected<bool, IoError> AutostartLoginItem::enabled() const {
  auto text = base::util::read_file(entry_);
  if (!text) {
    if (text.error().kind() == IoErrorKind::NotFound) return false;
    return std::unexpected(std::move(text.error()));
  }
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::string desktop_entry_text(const fs::path& executable, std::string_view name, std::string_view icon,
                               bool login_item) {
  // The menu's entry takes the program's own links ("pellum://meeting/<id>"): the
  // desktop starts it with the link, and a running copy is handed it.
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}{}\nIcon={}\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n{}",
      name, exec_argument(executable.string()), login_item ? " --login-item" : " %u", icon,
      login_item ? "" : "MimeType=x-scheme-handler/pellum;\n");
}

// The folder of settings files as the settings file's own reader takes it ("~/" is the
// home); a relative one, which this program does not refuse, is passed over as XDG says.
fs::path autostart_dir() {
  const auto config_home = base::path_variable("XDG_CONFIG_HOME");
  if (config_home && config_home->is_absolute()) return *config_home / "autostart";
  return in_home(".config") / "autostart";
}

// XDG_DATA_HOME as XDG reads it: an absolute value, else under HOME.
fs::path data_home() {
  if (const char* dir = std::getenv("XDG_DATA_HOME"); dir != nullptr && dir[0] == '/') return dir;
  return in_home(".local/share");
}

std::expected<void, IoError> write_launcher_entry(const fs::path& data_home, const fs::path& executable,
                                                  std::string_view name, std::string_view icon,
                                                  std::string_view icon_png) {
  if (!icon_png.empty()) {
    if (auto written = write_in(data_home / "icons" / fmt::format("{}.png", icon), icon_png); !written)
      return written;
  }
  return write_in(data_home / "applications" / fmt::format("{}.desktop", icon),
                  desktop_entry_text(executable, name, icon, false));
}

std::optional<DictationKey> dictation_startup_key(const config::Config& config) {
  const auto& dictation = config.dictation;
  if (dictation.hotkey_enabled) {
    if (dictation.hotkey_keycode == 10) return DictationKey{"IntlBackslash", 10};
    if (dictation.hotkey_keycode == 63) return DictationKey{"fn", 63};
    return DictationKey{"CapsLock", dictation.hotkey_keycode};
  }
  if (!dictation.shortcut_enabled) return std::nullopt;
  if (dictation.shortcut == "fn") return DictationKey{"fn", 63};
  if (dictation.shortcut == "CapsLock") return DictationKey{"CapsLock", 57};
  if (dictation.shortcut == "IntlBackslash") return DictationKey{"IntlBackslash", 10};
  return DictationKey{dictation.shortcut, -1};
}

std::optional<std::string> take_debug_update_state(const fs::path& data_dir) {
  // The variable wins, and then the file is left as it is for a later start.
  if (const char* env = std::getenv("ORVANE_DEBUG_UPDATE_STATE"); env != nullptr && base::text::valid_utf8(env))
    return std::string(env);
  const fs::path file = data_dir / "debug-update-state.txt";
  std::optional<std::string> from_file;
  if (std::ifstream in{file, std::ios::binary}) {
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.bad()) from_file = std::string(base::text::trim_white_space(base::text::to_valid_utf8(text.str())));
  }
  // Consumed by the first start that reads it, in every build.
  std::error_code ec;
  if (from_file) fs::remove(file, ec);
  return from_file;
}

bool started_at_login(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--login-item") != args.end();
}

std::expected<void, SetupError> spawn_detached(std::string_view name, std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(SetupError::ThreadNotStarted{std::string(name), e.what()});
  }
  return {};
}

void hold_application(desktop_state::Shell& shell) {
  desktop_state::Shell* empty = nullptr;
  application_slot.compare_exchange_strong(empty, &shell);
}

void clear_application_slot() { application_slot.store(nullptr); }

bool exit_requested(const commands::QuitServices& quit) {
  desktop_state::Shell* shell = application_slot.load();
  if (shell == nullptr) return true;
  desktop_main::commands::graceful_quit(*shell, 0, quit);
  return false;
}

}  // namespace orvane::desktop_main::setup
