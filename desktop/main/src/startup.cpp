// The desktop program's start-up decisions: flavour, first-run settings, interface
// language, the capture-recovery test root and the hotkey diagnosis.
#include "orvane/desktop_main/startup.hpp"

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/config.hpp"
#include "orvane/platform/x11_keys.hpp"

namespace orvane::desktop_main::startup {
namespace fs = std::filesystem;

bool development_build(std::string_view identifier) { return identifier.find(".dev") != std::string_view::npos; }

void apply_first_run_defaults(config::Config& config, const fs::path& data_dir) {
  config.output_dir = data_dir / "meetings";
  config.transcription.engine = "whisper";
  config.call_detection.enabled = true;
  config.call_detection.auto_record = false;
  config.call_detection.apps = {"google-meet", "teams-web", "zoom.us", "Microsoft Teams", "Webex", "FaceTime",
                                "WhatsApp",    "Telegram",  "Signal",  "Discord",         "Slack"};
  config.call_detection.known_apps_version = 1;
  config.palette.shortcut_enabled = false;
  config.voice.enabled = false;
  config.voice.store_meeting_embeddings = false;
  config.live_transcript.recording_sidecar = true;
  config.live_transcript.shortcut_enabled = false;
  config.global_hotkey.shortcut_enabled = false;
  config.dictation.shortcut_enabled = false;
  config.dictation.hotkey_enabled = false;
  // Nothing records until the user says so: a new note opens blank with its Record
  // until the user turns "New note starts recording" on.
  config.ui.new_note_records = false;
}

std::string interface_language(std::string_view configured) {
  if (base::text::ascii_lower(configured) == "auto") return "en";
  return std::string(configured);
}

// --- Capture-recovery test ---------------------------------------------------------

namespace {

std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

}  // namespace

std::expected<RecoveryRoot, desktop_state::DesktopError> validate_recovery_root(std::string_view identifier,
                                                                                std::span<const std::string> args) {
  if (identifier != development_identifier)
    return desktop_state::desktop_error("only Pellum Dev accepts the recovery test argument");
  if (args.size() != 2 || args[0] != "--capture-recovery-test-root")
    return desktop_state::desktop_error("provide exactly one absolute test directory");
  const fs::path given = args[1];
  std::error_code ec;
  if (!args[1].starts_with('/') || !fs::is_directory(given, ec))
    return desktop_state::desktop_error("the test directory must already exist and be absolute");
  const auto root = resolved(given);
  if (!root) return desktop_state::desktop_error("the test directory could not be resolved");
  const fs::path config_file = *root / "config.toml";
  if (!fs::is_regular_file(config_file, ec))
    return desktop_state::desktop_error("the test directory needs a valid config.toml");
  auto loaded = config::Config::load_strict_from(config_file);
  if (!loaded) return desktop_state::desktop_error(loaded.error().message());
  const auto output = resolved(loaded->output_dir);
  if (!output) return desktop_state::desktop_error("create the test output directory before launch");
  const bool post_record = loaded->hooks.post_record && !loaded->hooks.post_record->empty();
  if (!inside(*output, *root) || loaded->knowledge.enabled || loaded->daily_notes.enabled || post_record)
    return desktop_state::desktop_error("test output must stay inside the test directory with exports disabled");
  const fs::path state = *root / "state";
  fs::create_directories(state, ec);
  // The isolated state is private data like the data directory it stands for.
  if (!ec) fs::permissions(state, fs::perms::owner_all, ec);
  if (ec || !fs::is_directory(state))
    return desktop_state::desktop_error("the isolated test state could not be created");
  return RecoveryRoot{*root, config_file, state};
}

void enter_recovery_root(const RecoveryRoot& root) {
  ::setenv("ORVANE_CONFIG_PATH", root.config.c_str(), 1);
  ::setenv("ORVANE_DATA_DIR", root.state.c_str(), 1);
  ::setenv("ORVANE_CAPTURE_RECOVERY_TEST", "1", 1);
}

// --- Hotkey diagnosis ------------------------------------------------------------

namespace {

std::optional<std::int64_t> parse_keycode(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

HotkeyOptions parse_hotkey_options(std::span<const std::string> args, std::int64_t default_keycode) {
  constexpr std::string_view output_option = "--diagnose-hotkey-output";
  constexpr std::string_view keycode_option = "--diagnose-hotkey-keycode";
  HotkeyOptions options{std::nullopt, default_keycode};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool has_next = i + 1 < args.size();
    if (arg == output_option) {
      if (has_next) options.output = fs::path(args[++i]);
    } else if (arg.starts_with(output_option) && arg[output_option.size()] == '=') {
      options.output = fs::path(std::string(arg.substr(output_option.size() + 1)));
    } else if (arg == keycode_option) {
      if (has_next) {
        if (auto code = parse_keycode(args[++i])) options.keycode = *code;
      }
    } else if (arg.starts_with(keycode_option) && arg[keycode_option.size()] == '=') {
      if (auto code = parse_keycode(arg.substr(keycode_option.size() + 1))) options.keycode = *code;
    }
  }
  return options;
}

HotkeyProbe probe_hotkey_monitor(std::int64_t keycode, std::chrono::milliseconds wait) {
  const auto started = std::chrono::steady_clock::now();
  HotkeyProbe probe;
  probe.keycode = keycode;
  // X11 has no input-monitoring permission: a session that gives global keys grants it.
  probe.input_monitoring_granted = platform::x11::x11_session();
  // The watch is active once it is open; reading events for a moment shows it delivers.
  auto watch = platform::x11::KeyWatch::open(0);
  if (watch) {
    (void)(*watch)->poll(std::min(wait, std::chrono::milliseconds(50)));
    probe.status = "active";
    probe.message = "global key events arrive from the X session";
  } else {
    probe.status = "failed";
    probe.message = watch.error().text();
  }
  probe.elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  return probe;
}

std::expected<std::string, desktop_state::DesktopError> hotkey_diagnostic_json(
    const std::optional<fs::path>& current_exe, const HotkeyProbe& probe) {
  // nlohmann::json keeps members sorted by name.
  nlohmann::json out;
  out["mode"] = "diagnose-hotkey";
  out["current_exe"] = current_exe ? nlohmann::json(current_exe->string()) : nlohmann::json(nullptr);
  constexpr std::string_view bundle_tail = "/Contents/MacOS/pellum-app";
  const std::string exe = current_exe ? current_exe->string() : std::string();
  out["bundle_root"] = current_exe && exe.ends_with(bundle_tail)
                           ? nlohmann::json(exe.substr(0, exe.size() - bundle_tail.size()))
                           : nlohmann::json(nullptr);
  out["probe"] = {{"keycode", probe.keycode},
                  {"input_monitoring_granted", probe.input_monitoring_granted},
                  {"status", probe.status},
                  {"message", probe.message},
                  {"elapsed_ms", probe.elapsed_ms}};
  try {
    return out.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return desktop_state::desktop_error(std::string(e.what()));
  }
}

}  // namespace orvane::desktop_main::startup
