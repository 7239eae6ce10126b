// The mobile capture inbox: where a cloud drive's inbox would be, switching its import
// on and off in the settings, and which device recorded a note. Linux has no iCloud
// Drive folder, so `ensure_inbox` finds no cloud drive root and answers nothing; the
// rest is pure logic over the settings and the notes.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::capture::mobile_capture {

// The newest note a phone or watch made: `at` is its capture time (else its date) as
// the front matter writes it, `origin` the device kind ("Watch", "iPhone").
struct LastMobileRecording {
  std::string title;
  std::string at;
  std::string origin;

  static const json::Record<LastMobileRecording>& json_record();
  bool operator==(const LastMobileRecording&) const = default;
};

std::filesystem::path icloud_root(const std::filesystem::path& home);
std::expected<std::optional<std::filesystem::path>, IoError> ensure_inbox(const std::filesystem::path& home);
std::expected<std::optional<std::filesystem::path>, IoError> enable(config::Config& config, const std::filesystem::path& home);
void pause(config::Config& config);
std::optional<std::string> origin_of_device(const std::optional<std::string>& device);
std::optional<std::string> note_origin(const std::filesystem::path& note);
std::optional<LastMobileRecording> last_recording(const std::filesystem::path& folder);

}  // namespace orvane::capture::mobile_capture
