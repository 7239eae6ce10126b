// Screenshots through ffmpeg's x11grab, bounded in time, into private folders.
#include "orvane/capture/screen.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/capture_steps.hpp"
#include "orvane/config/config.hpp"
#include "orvane/events/log.hpp"
#include "orvane/platform/x11_session.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::capture::screen {
namespace {

using namespace std::chrono_literals;
using namespace storage::bounded_child;

// A screenshot tool that hangs (an X server gone away) must not hold the recorder.
constexpr auto grab_budget = 10s;

using platform::x11::x11_session;

std::expected<BoundedOutput, ChildError> grab(const std::filesystem::path& target, const std::string& filter,
                                              const std::string& size) {
  BoundedCommand command("ffmpeg");
  command.arg("-nostdin").arg("-hide_banner").arg("-loglevel").arg("error").arg("-y");
  command.arg("-protocol_whitelist").arg("file,pipe");
  command.arg("-f").arg("x11grab");
  if (!size.empty()) command.arg("-video_size").arg(size);
  command.arg("-i").arg(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0");
  command.arg("-frames:v").arg("1");
  if (!filter.empty()) command.arg("-vf").arg(filter);
  command.arg("-f").arg("image2").arg("-c:v").arg("png").arg("file:" + target.string());
  return std::move(command).run(nullptr, StdoutPolicy::Capture{64 * 1024}, ChildLimits{4096, grab_budget}, false);
}

std::expected<void, IoError> private_dir(const std::filesystem::path& dir) {
  if (auto made = base::util::make_dirs(dir, 0700); !made) return made;
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

bool wait_interval(std::chrono::seconds interval, const std::atomic<bool>& stop, const std::atomic<bool>& done) {
  const auto until = std::chrono::steady_clock::now() + interval;
  while (std::chrono::steady_clock::now() < until) {
    if (stop.load() || done.load()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(250ms, until - std::chrono::steady_clock::now()));
  }
  return !(stop.load() || done.load());
}

base::timefmt::DateTime now_local() { return base::timefmt::to_local(base::timefmt::Clock::now()); }

std::string_view state_name(graph::context_store::ScreenContextState state) {
  const auto index = static_cast<std::size_t>(state);
  const auto& forms = json::EnumForms<graph::context_store::ScreenContextState>::forms;
  return index < forms.size() ? forms[index] : "unknown";
}

std::string backticked(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace

std::shared_ptr<ContextStore>& context_store() {
  static std::shared_ptr<ContextStore> store;
  return store;
}

std::expected<std::filesystem::path, IoError> write_current_session_status(const ScreenContextStatus& status) {
  const auto dir = base::data_dir() / "assistant";
  if (auto made = private_dir(dir); !made) return std::unexpected(made.error());
  const auto session = status.context_session_id.value_or("unavailable");
  const auto last = status.last_successful_capture_at ? base::timefmt::format_rfc3339(*status.last_successful_capture_at)
                                                      : std::string("none");
  std::string text = "# Current Pellum Session\n\n";
  text += "- Context session: " + backticked(session) + "\n";
  text += "- Screen context state: " + backticked(state_name(status.state)) + "\n";
  text += "- Successful captures: " + std::to_string(status.successful_capture_count) + "\n";
  text += "- Last successful capture: " + backticked(last) + "\n";
  text += "- Most recent error: " + backticked(status.most_recent_error.value_or("none")) + "\n";
  text += "- Updated: " + backticked(base::timefmt::rfc3339_now()) + "\n\n";
  text += "Screen images and desktop app/window metadata are separate evidence lanes. Run " +
          backticked("pellum context status --json") + " to refresh state and " +
          backticked("pellum context screen --session " + session + " --limit 1 --json") +
          " to retrieve a verified image. Never claim to see screen contents until a specific returned image has "
          "been opened.\n";
  const auto path = dir / "CURRENT_SESSION.md";
  if (auto written = base::util::write_atomic(path, text); !written) return std::unexpected(written.error());
  return path;
}

ScreenCaptureHandle::~ScreenCaptureHandle() {
  if (done_) done_->store(true);
  if (thread_.joinable()) thread_.join();
}

std::filesystem::path screens_dir_for(const std::filesystem::path& output) {
  std::string stem = output.filename().string();
  if (!(stem.size() > 1 && stem.front() == '.' && stem.find('.', 1) == std::string::npos)) {
    stem = output.stem().string();
  }
  if (stem.empty() || stem == ".." || !base::text::valid_utf8(stem)) stem = "unknown";
  return base::data_dir() / "screens" / stem;
}

std::vector<std::filesystem::path> list_screenshots(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".png") out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::uint64_t> elapsed_secs_from_filename(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  if (!base::text::valid_utf8(stem) || stem.size() <= 6 || !stem.starts_with("screen-")) return std::nullopt;
  const std::string rest = stem.substr(7);
  const auto dash = rest.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string number = rest.substr(dash + 1);
  if (number.size() < 2 || number.back() != 's') return std::nullopt;
  number.pop_back();
  if (number.front() == '+') number.erase(0, 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 19) {
    return std::nullopt;
  }
  return std::stoull(number);
}

bool check_screen_permission() {
  if (!x11_session()) {
    spdlog::warn("screen capture is not available: screen context needs an X11 session (DISPLAY set, no Wayland)");
    return false;
  }
  // A unique private folder: no fixed name in the shared temporary directory.
  std::string pattern = (std::filesystem::temp_directory_path() / "pellum-screen-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  const std::filesystem::path dir = pattern;
  auto result = grab(dir / "test.png", "", "1x1");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!result) {
    spdlog::warn("ffmpeg command not found");
    return false;
  }
  if (result->timed_out || result->status != 0) {
    spdlog::warn("screen capture permission check failed — check that the X server at DISPLAY accepts this user");
    return false;
  }
  return true;
}

std::expected<void, IoError> capture_screenshot_at_width(const std::filesystem::path& target, std::uint32_t width) {
  auto result = grab(target, fmt::format("scale={}:-2", width), "");
  if (!result) return std::unexpected(IoError(IoErrorKind::Other, result.error().text()));
  if (result->timed_out) return std::unexpected(IoError(IoErrorKind::TimedOut, "screen grab timed out"));
  if (result->status != 0) {
    return std::unexpected(IoError(IoErrorKind::Other, "screen grab failed: " + result->stderr_bytes));
  }
  ::chmod(target.c_str(), 0600);
  return {};
}

std::expected<ScreenCaptureHandle, IoError> start_capture_with_events(const std::filesystem::path& dir,
                                                                      std::chrono::seconds interval,
                                                                      std::shared_ptr<std::atomic<bool>> stop,
                                                                      EventCallback callback) {
  if (auto made = private_dir(dir); !made) return std::unexpected(made.error());
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto send = [callback](const ScreenCaptureEvent& event) {
    if (callback && *callback) (*callback)(event);
  };
  std::thread thread([dir, interval, stop, done, send] {
    const auto start = std::chrono::steady_clock::now();
    spdlog::info("screen capture started dir={} interval_secs={}", dir.string(), interval.count());
    if (!wait_interval(interval, *stop, *done)) {
      spdlog::info("screen capture stopped (before first capture) captures=0");
      send(Stopped{now_local()});
      return;
    }
    std::uint32_t attempts = 0;
    while (!stop->load() && !done->load() && attempts < 60) {
      const auto elapsed = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
      const auto path = dir / fmt::format("screen-{:04}-{:04}s.png", attempts, elapsed);
      if (auto taken = capture_screenshot_at_width(path, 1280); !taken) {
        spdlog::warn("screen capture failed: {}", taken.error().text());
        send(Failed{taken.error().text(), now_local()});
      } else {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        spdlog::debug("screen captured file={}", path.string());
        send(Captured{path.string(), now_local(), elapsed, ec ? 0 : size, attempts});
      }
      ++attempts;
      if (!wait_interval(interval, *stop, *done)) break;
    }
    spdlog::info("screen capture stopped captures={}", attempts);
    send(Stopped{now_local()});
  });
  return ScreenCaptureHandle(done, std::move(thread));
}

}  // namespace orvane::capture::screen

namespace orvane::capture {

namespace {

using capture::screen::ContextStore;

// One store call for a session: a refusal (or no store at all) is a warning and the
// capture goes on; an answer rewrites the assistant's status file.
void tell_store(const std::string& session, const char* failure,
                const std::function<ContextStore::Result(ContextStore&)>& call) {
  const auto store = capture::screen::context_store();
  auto status =
      store ? call(*store) : ContextStore::Result(std::unexpected(capture::screen::ContextStoreError::NoStore{}));
  if (!status) {
    spdlog::warn("{} session_id={} error={}", failure, session, status.error().text());
    return;
  }
  (void)capture::screen::write_current_session_status(*status);
}

capture::screen::EventCallback session_callback(const std::string& session) {
  return std::make_shared<std::function<void(const capture::screen::ScreenCaptureEvent&)>>(
      [session](const capture::screen::ScreenCaptureEvent& event) {
        tell_store(session, "failed to persist screen capture event", [&](ContextStore& store) {
          if (const auto* captured = std::get_if<capture::screen::Captured>(&event)) {
            return store.record_screen_capture_success(session, *captured);
          }
          if (const auto* failed = std::get_if<capture::screen::Failed>(&event)) {
            return store.record_screen_capture_failure(session, failed->at, failed->error);
          }
          return store.mark_screen_context_stopped(session, std::get<capture::screen::Stopped>(event).at);
        });
      });
}

}  // namespace

std::optional<capture::screen::ScreenCaptureHandle> start_screen_context(const config::Config& config, const std::filesystem::path& output,
                                                                std::shared_ptr<std::atomic<bool>> stop,
                                                                const std::optional<std::string>& session_id) {
  const auto& settings = config.screen_context;
  if (session_id) {
    capture::screen::ScreenContextStatus status;
    status.context_session_id = *session_id;
    status.state =
        settings.enabled ? graph::context_store::ScreenContextState::Configured : graph::context_store::ScreenContextState::Off;
    if (settings.enabled) status.configured_interval_secs = settings.interval_secs;
    status.retention = settings.keep_after_summary ? graph::context_store::ScreenContextRetention::Retained
                                                   : graph::context_store::ScreenContextRetention::Ephemeral;
    tell_store(*session_id, "failed to initialize screen context state",
               [&](ContextStore& store) { return store.set_screen_context_status(*session_id, status); });
  }
  if (!settings.enabled) return std::nullopt;
  if (!capture::screen::check_screen_permission()) {
    if (session_id) {
      tell_store(*session_id, "failed to record screen context unavailable", [&](ContextStore& store) {
        return store.mark_screen_context_unavailable(
            *session_id, "screenshots are unavailable in this session (an X11 session is needed)");
      });
    }
    static constexpr const char* notice =
        "Screen context is enabled but screenshots are unavailable in this session — recording continues without "
        "screenshots. Screen context needs an X11 session (DISPLAY set, WAYLAND_DISPLAY unset); under Wayland it is "
        "not available.";
    std::fprintf(stderr, "\n[pellum] %s\n", notice);
    base::logging::log_error("screen_context", output.string(), notice);
    events::append_event(events::ScreenContextUnavailable{"screen-recording-permission", notice});
    notify_desktop("Screen context is on, but screenshots are unavailable in this session — this recording will have "
                   "no screenshots. Screen context needs an X11 session.");
    return std::nullopt;
  }
  const auto dir = capture::screen::screens_dir_for(output);
  auto handle = capture::screen::start_capture_with_events(
      dir, std::chrono::seconds(std::max<std::uint64_t>(settings.interval_secs, 1)), stop,
      session_id ? session_callback(*session_id) : nullptr);
  if (!handle) {
    if (session_id) {
      tell_store(*session_id, "failed to persist screen capture event", [&](ContextStore& store) {
        return store.record_screen_capture_failure(*session_id, base::timefmt::to_local(base::timefmt::Clock::now()),
                                                   handle.error().text());
      });
    }
    spdlog::warn("screen capture init failed: {} — continuing without screen context", handle.error().text());
    return std::nullopt;
  }
  if (session_id) {
    tell_store(*session_id, "failed to link screen capture directory",
               [&](ContextStore& store) { return store.mark_screen_context_waiting(*session_id, dir); });
  }
  std::fprintf(stderr, "[pellum] Screen context capture enabled (every %llus)\n",
               static_cast<unsigned long long>(settings.interval_secs));
  return std::move(*handle);
}

}  // namespace orvane::capture
