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
#include <variant>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane {
struct Config;
}

namespace orvane::screen {

struct Captured {
  std::string path;
  timefmt::DateTime captured_at;
  std::uint64_t elapsed_secs = 0;
  std::uint64_t byte_size = 0;
  std::uint32_t capture_index = 0;
};
struct Failed {
  std::string error;
  timefmt::DateTime at;
};
struct Stopped {
  timefmt::DateTime at;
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

std::filesystem::path screens_dir_for(const std::filesystem::path& output);
std::vector<std::filesystem::path> list_screenshots(const std::filesystem::path& dir);
std::optional<std::uint64_t> elapsed_secs_from_filename(const std::filesystem::path& path);
bool check_screen_permission();
std::expected<void, IoError> capture_screenshot_at_width(const std::filesystem::path& target, std::uint32_t width);
std::expected<ScreenCaptureHandle, IoError> start_capture_with_events(const std::filesystem::path& dir,
                                                                      std::chrono::seconds interval,
                                                                      std::shared_ptr<std::atomic<bool>> stop,
                                                                      EventCallback callback);

}  // namespace orvane::screen

namespace orvane::capture {
// Starts screen context for a recording when the settings ask for it and the session
// can take screenshots; never fails the recording.
std::optional<screen::ScreenCaptureHandle> start_screen_context(const Config& config, const std::filesystem::path& output,
                                                                std::shared_ptr<std::atomic<bool>> stop);
}  // namespace orvane::capture
