// The desktop program's start-up, in its fixed order: the home and the environment
// every later component and child inherits, the first-run flag, the special modes at
// their steps (each ends the process), then the settings, the directories, the keys
// and the managed state for the shell.
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "app_context.hpp"
#include "orvane/base/desktop_home.hpp"
#include "orvane/base/expand_home.hpp"
#include "orvane/base/i18n.hpp"
#include "orvane/base/log_file_sink.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/desktop_assets/serve.hpp"
#include "orvane/desktop_main/secret_store.hpp"
#include "orvane/desktop_main/startup.hpp"
#include "orvane/desktop_shell/early_quit.hpp"
#include "orvane/desktop_state/activation_state.hpp"
#include "orvane/jobs_worker/worker_pipeline.hpp"
#include "orvane/platform/secret_service.hpp"
#include "orvane/platform/user.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"
#include "orvane/transcribe/model_paths.hpp"
#include "orvane/transcribe/speech_self_test.hpp"
#include "orvane/transcribe/whisper_pass.hpp"
#include "started_app.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
namespace startup = desktop_main::startup;

void err(const std::string& text) { std::fputs(text.c_str(), stderr); }

// Ends a mode at once, without exit handlers, once what it printed is out.
[[noreturn]] void end_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

bool after_program_name(std::span<const std::string> args, std::string_view arg) {
  return args.size() > 1 && std::find(args.begin() + 1, args.end(), arg) != args.end();
}

// What `--help` prints: the program's own arguments, then the modes it runs instead of
// the window shell.
constexpr std::string_view help_text =
    "Usage: pellum-app [LINK...]\n"
    "\n"
    "Pellum's desktop program: the tray, the main window, the console and Recall. A second\n"
    "start hands its links to the program already running and brings its window forward.\n"
    "\n"
    "Arguments:\n"
    "  LINK                      a link to open, such as a meeting's\n"
    "\n"
    "Options:\n"
    "  -h, --help                print this help and exit\n"
    "  --login-item              start as the desktop's autostart entry does\n"
    "  --process-queue-worker    process the queued recordings and exit\n"
    "  --diagnose-hotkey [--diagnose-hotkey-output FILE] [--diagnose-hotkey-keycode N]\n"
    "                            check the dictation key's monitor, print a JSON report and exit\n"
    "\n"
    "The settings live in ~/.pellum; `pellum` is the command line over the same library.\n";

// The options start-up reads, and those of them that take the next argument as their
// value. The self-tests read the arguments after them on their own.
constexpr std::array<std::string_view, 6> known_options = {"--help",           "-h",
                                                           "--login-item",     "--process-queue-worker",
                                                           "--diagnose-hotkey", "--capture-recovery-test-root"};
constexpr std::array<std::string_view, 3> valued_options = {"--diagnose-hotkey-output", "--diagnose-hotkey-keycode",
                                                            "--capture-recovery-test-root"};
constexpr std::array<std::string_view, 3> self_tests = {"--graph-transport-acceptance",
                                                        "--apple-speech-transport-acceptance",
                                                        "--apple-speech-runtime-acceptance"};

// The first argument that looks like an option and is none of the program's; a link
// never begins with a dash. The decode worker's arguments are its parent's to check.
std::optional<std::string> unknown_option(std::span<const std::string> args) {
  const std::string decode_worker(transcribe::audio_decode_worker::worker_marker_variable);
  if (std::getenv(decode_worker.c_str()) != nullptr) return std::nullopt;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (i == 1 && std::ranges::find(self_tests, arg) != self_tests.end()) return std::nullopt;
    if (std::ranges::find(valued_options, arg) != valued_options.end()) {
      ++i;
      continue;
    }
    const bool valued_inline = std::ranges::any_of(valued_options, [arg](std::string_view option) {
      return arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=';
    });
    if (!arg.starts_with('-') || valued_inline || std::ranges::find(known_options, arg) != known_options.end() ||
        std::ranges::find(self_tests, arg) != self_tests.end())
      continue;
    return std::string(arg);
  }
  return std::nullopt;
}

int run_processing_worker() {
  const config::Config config = config::Config::load();
  auto drained = jobs_worker::run_processing_worker(config, [](const jobs::ProcessingJob&) {});
  if (drained) return 0;
  err(fmt::format("[orvane] processing worker failed: {}\n", drained.error().text()));
  return 1;
}

// The speech self-tests are the worker client's own: the transport one runs through
// the worker program, the runtime one refuses (no recogniser here). The graph's
// transport self-test reaches a signed graph service only the macOS bundle has.
std::optional<int> run_self_test(std::span<const std::string> args) {
  if (args.size() < 2) return std::nullopt;
  if (args[1] == "--graph-transport-acceptance") {
    err(args.size() > 2 ? "Graph transport acceptance accepts no caller-supplied input\n"
                        : "Graph signed byte-transport acceptance failed: not available on this platform\n");
    return args.size() > 2 ? 64 : 1;
  }
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  return transcribe::apple_speech_worker::run_acceptance_self_test(rest, stdout, stderr);
}

int run_hotkey_diagnosis(std::span<const std::string> args) {
  const config::Config config = config::Config::load_from(config::Config::config_path());
  const std::int64_t default_keycode = config.dictation.hotkey_enabled ? config.dictation.hotkey_keycode : 63;
  const auto options = desktop_main::startup::parse_hotkey_options(args.subspan(1), default_keycode);
  const auto probe = desktop_main::startup::probe_hotkey_monitor(options.keycode, std::chrono::milliseconds(1200));
  auto text = desktop_main::startup::hotkey_diagnostic_json(current_exe(), probe);
  if (!text) {
    err(fmt::format("failed to encode hotkey diagnostic: {}\n", text.error().text()));
    return 1;
  }
  if (options.output) {
    std::error_code ec;
    if (options.output->has_parent_path()) fs::create_directories(options.output->parent_path(), ec);
    if (ec) {
      err(fmt::format("failed to create diagnostic output directory: {}\n", ec.message()));
      return 1;
    }
    std::ofstream out(*options.output, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    if (!out) {
      err(fmt::format("failed to write hotkey diagnostic: {}\n", std::strerror(errno)));
      return 1;
    }
  }
  std::fputs((*text + "\n").c_str(), stdout);
  return probe.status == "active" ? 0 : 2;
}

// Warnings on standard error, the ordinary steps in the data directory's step log.
void install_logging() {
  auto shown = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  shown->set_level(spdlog::level::warn);
  auto kept = base::logging::step_log_sink();
  kept->set_level(spdlog::level::info);
  const std::array<spdlog::sink_ptr, 2> sinks = {shown, kept};
  auto logger = std::make_shared<spdlog::logger>("pellum-app", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

// Steps 1 and 2: the home, ~/.pellum (0700) and the variables that point at it.
std::expected<fs::path, int> fix_environment() {
  const auto home = base::choose_home(std::getenv("HOME"), platform::account_home_dir);
  if (!home) {
    err("pellum-app: cannot start: no usable home directory (HOME is not an absolute path)\n");
    return std::unexpected(101);
  }
  // The core reads HOME for the user's own places; it must agree with ours.
  ::setenv("HOME", home->c_str(), 1);
  const fs::path data_dir = base::desktop_data_dir(*home);
  base::point_variables_at(data_dir);
  if (auto made = base::ensure_data_dir(); !made) {
    err(fmt::format("pellum-app: cannot start: {}: {}\n", data_dir.string(), made.error().text()));
    return std::unexpected(101);
  }
  return data_dir;
}

// The first settings name the meetings folder from the home ("~/.pellum/meetings"), as
// a later save keeps a value it did not change as written: a copy of the home then files
// into its own meetings folder, never into the one of the home it was copied from.
void name_meetings_from_home(const fs::path& path, const fs::path& data_dir) {
  const std::string meetings = base::home_shortened(data_dir / "meetings");
  if (!meetings.starts_with("~/")) return;
  if (auto written = base::util::write_atomic(path, "output_dir = " + nlohmann::json(meetings).dump() + "\n"); !written)
    err(fmt::format("Could not save Pellum first-run configuration: {}\n", written.error().text()));
}

// Steps 14 to 17: the settings as the application runs on them.
config::Config prepare_settings(bool first_run, const fs::path& data_dir) {
  const fs::path path = config::Config::config_path();
  if (first_run) name_meetings_from_home(path, data_dir);
  config::Config config = config::Config::load_with_migrations();
  if (first_run) {
    desktop_main::startup::apply_first_run_defaults(config, data_dir);
    if (auto saved = config.save_to(path); !saved)
      err(fmt::format("Could not save Pellum first-run configuration: {}\n", saved.error().text()));
  }
  // Failures here are the directories' and the device's own; start-up goes on.
  (void)config.ensure_dirs();
  if (capture::auto_heal_missing_recording_device(config)) (void)config.save_to(path);
  return config;
}

// The onboarding milestones start-up can find again: the speech model's file and the
// library's first artifact (one unfiltered listing, first hit only).
desktop_state::commands::ActivationProgress load_activation(const config::Config& config) {
  desktop_state::commands::ActivationStartup found;
  if (auto model = transcribe::batch_model_path(config)) found.model_file = std::move(*model);
  found.first_artifact = [&config]() -> std::optional<fs::path> {
    auto hits = search::search_with_mode("", config, {}, search::SearchMode::Auto, nullptr, 1);
    if (!hits || hits->empty()) return std::nullopt;
    return hits->front().path;
  };
  return desktop_state::commands::load_activation_state(desktop_state::commands::activation_state_path(), found);
}

}  // namespace

void resolve_interface_locale(const fs::path& config_path) {
  const config::Config config = config::Config::load_from(config_path);
  base::i18n::set_locale(base::i18n::resolve_locale(desktop_main::startup::interface_language(config.ui.language)));
  // The notices and the tray's times read from the catalogs the pages read.
  const auto served = [](std::string_view key) {
    auto asset = desktop_assets::serve(key);
    return asset ? std::move(asset->body) : std::string();
  };
  base::i18n::use_page_catalogs(served("/locales/pt-BR.js"), served("/locales/zh-CN.js"));
}

std::optional<fs::path> current_exe() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

std::expected<StartedApp, int> start(int argc, const char* const* argv, std::string_view identifier) {
  const std::vector<std::string> args(argv, argv + argc);
  if (after_program_name(args, "--help") || after_program_name(args, "-h")) {
    std::fputs(help_text.data(), stdout);
    return std::unexpected(0);
  }
  if (const auto unknown = unknown_option(args)) {
    err(fmt::format("pellum-app: unknown option '{}'\nRun pellum-app --help for the options it takes.\n", *unknown));
    return std::unexpected(2);
  }
  // A quit asked for in the second or more before the loop exists is kept for the loop;
  // the worker modes keep the default action, so their parent can always stop them.
  const std::string decode_worker(transcribe::audio_decode_worker::worker_marker_variable);
  if (std::getenv(decode_worker.c_str()) == nullptr && !after_program_name(args, "--process-queue-worker"))
    desktop_shell::keep_early_quit_signals();
  auto data_dir = fix_environment();
  if (!data_dir) return std::unexpected(data_dir.error());
  struct stat info {};
  const bool first_run = ::stat(config::Config::config_path().c_str(), &info) != 0;
  if (auto status = transcribe::audio_decode_worker::maybe_run_audio_decode_worker(argc, argv)) end_now(*status);
  install_logging();
  transcribe::route_whisper_logs();
  if (after_program_name(args, "--process-queue-worker")) end_now(run_processing_worker());
  auto context = create_app_context_on_large_stack(identifier);
  if (!context) {
    err(fmt::format("pellum-app: creating the generated application context failed: {}\n", context.error()));
    return std::unexpected(101);
  }
  if (auto fixed = desktop_main::secret_store::configure_keychain_identity(context->settings.identifier); !fixed) {
    err(fmt::format("pellum-app: {}\n", fixed.error().text()));
    return std::unexpected(101);
  }
  if (std::find(args.begin(), args.end(), "--capture-recovery-test-root") != args.end()) {
    auto root = desktop_main::startup::validate_recovery_root(context->settings.identifier, std::span(args).subspan(1));
    if (!root) {
      err(fmt::format("Capture recovery acceptance setup refused: {}\n", root.error().text()));
      return std::unexpected(64);
    }
    desktop_main::startup::enter_recovery_root(*root);
  }
  // The bundle's worker services (graph policy, platform speech) do not exist on Linux.
  if (auto status = run_self_test(args)) return std::unexpected(*status);
  resolve_interface_locale(config::Config::config_path());
  if (after_program_name(args, "--diagnose-hotkey")) return std::unexpected(run_hotkey_diagnosis(args));

  config::Config config = prepare_settings(first_run, *data_dir);
  desktop_main::secret_store::load_provider_keys(config);
  const config::Config file_config = config::Config::load_from(config::Config::config_path());
  auto managed =
      desktop_state::make_managed_values(desktop_state::make_app_state(config, file_config, load_activation(config)));
  return StartedApp{context->settings.identifier, args, *data_dir, first_run, std::move(config), std::move(managed),
                    std::move(*context)};
}

}  // namespace orvane::desktop_app
