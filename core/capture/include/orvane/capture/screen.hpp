// Screen context: a screenshot of the display at a fixed interval while a recording
// runs, named with its time into the recording, in a private folder per recording. On
// Linux this works in an X11 session through ffmpeg's x11grab; elsewhere the
// permission test answers no and the recording goes on without screenshots.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture/context_store_error.hpp"
#include "orvane/graph/screen_context.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::capture::screen {

struct Captured {
  std::string path;
  base::timefmt::DateTime captured_at;
  std::uint64_t elapsed_secs = 0;
  std::uint64_t byte_size = 0;
  std::uint32_t capture_index = 0;
};
struct Failed {
  std::string error;
  base::timefmt::DateTime at;
};
struct Stopped {
  base::timefmt::DateTime at;
};
using ScreenCaptureEvent = std::variant<Captured, Failed, Stopped>;
using EventCallback = std::shared_ptr<std::function<void(const ScreenCaptureEvent&)>>;

class ScreenCaptureHandle {
 public:
  ScreenCaptureHandle(std::shared_ptr<std::atomic<bool>> done, std::thread thread)
      : done_(std::move(done)), thread_(std::move(thread)) {}
  ScreenCaptureHandle(ScreenCaptureHandle&&) = default;
  ~ScreenCaptureHandle();

 private:
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread thread_;
};

using graph::context_store::ScreenContextStatus;

// The desktop-context store's screen-context records, handed in by the program that
// owns the store (the desktop registers one). Each call answers the session's status as
// stored, or the store's error. Calls come from the capture thread too.
class ContextStore {
 public:
  using Result = std::expected<ScreenContextStatus, ContextStoreError>;
  virtual ~ContextStore() = default;
  virtual Result set_screen_context_status(const std::string& session, const ScreenContextStatus& status) = 0;
  virtual Result mark_screen_context_waiting(const std::string& session, const std::filesystem::path& dir) = 0;
  virtual Result record_screen_capture_success(const std::string& session, const Captured& captured) = 0;
  virtual Result record_screen_capture_failure(const std::string& session, const base::timefmt::DateTime& at,
                                               const std::string& error) = 0;
  virtual Result mark_screen_context_stopped(const std::string& session, const base::timefmt::DateTime& at) = 0;
  virtual Result mark_screen_context_unavailable(const std::string& session, const std::string& reason) = 0;
};
// None until a program registers its store; a session is then told nothing.
std::shared_ptr<ContextStore>& context_store();
// The context store's own operations ("context.db"), what a program registers.
std::shared_ptr<ContextStore> store_backed_context_store();

// "CURRENT_SESSION.md" under "assistant" in the data directory: what the assistant reads
// about the session's screen context. Folder 0700, file 0600.
std::expected<std::filesystem::path, IoError> write_current_session_status(const ScreenContextStatus& status);

std::filesystem::path screens_dir_for(const std::filesystem::path& output);
std::vector<std::filesystem::path> list_screenshots(const std::filesystem::path& dir);
std::optional<std::uint64_t> elapsed_secs_from_filename(const std::filesystem::path& path);
bool check_screen_permission();
std::expected<void, IoError> capture_screenshot_at_width(const std::filesystem::path& target, std::uint32_t width);
std::expected<ScreenCaptureHandle, IoError> start_capture_with_events(const std::filesystem::path& dir,
                                                                      std::chrono::seconds interval,
                                                                      std::shared_ptr<std::atomic<bool>> stop,
                                                                      EventCallback callback);

}  // namespace orvane::capture::screen

namespace orvane::capture {
// Starts screen context for a recording when the settings ask for it and the session
// can take screenshots; never fails the recording. With a context session, the
// context store learns each step and the assistant's status file follows it.
std::optional<capture::screen::ScreenCaptureHandle> start_screen_context(const config::Config& config, const std::filesystem::path& output,
                                                                std::shared_ptr<std::atomic<bool>> stop,
                                                                const std::optional<std::string>& session_id);
}  // namespace orvane::capture
