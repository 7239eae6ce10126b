// Rotation of orvane.log. Dates are local calendar dates written "%Y-%m-%d", and old
// logs are judged by comparing that text: such dates sort as text in date order.
#include "orvane/base/log_rotation.hpp"

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <ctime>
#include <string>
#include <system_error>

#include "orvane/base/logging.hpp"

namespace orvane::base::logging {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view current_name = "orvane.log";
constexpr std::string_view prefix = "orvane.";
constexpr std::string_view suffix = ".log";
constexpr std::chrono::seconds retention{604'800};

std::string local_date(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

std::chrono::system_clock::time_point to_system(fs::file_time_type t) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
}

// The text between "orvane." and ".log", or nothing for any other name.
std::optional<std::string> date_part(const std::string& name) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string rest = name.substr(prefix.size());
  if (!rest.ends_with(suffix)) return std::nullopt;
  return rest.substr(0, rest.size() - suffix.size());
}

}  // namespace

std::expected<void, IoError> rotate_logs_in(const fs::path& folder, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return {};
  const fs::path current = folder / current_name;
  if (auto written = fs::last_write_time(current, ec); !ec) {
    const std::string day = local_date(to_system(written));
    if (day != local_date(now)) {
      fs::rename(current, folder / fmt::format("orvane.{}.log", day), ec);
      if (ec) return std::unexpected(IoError::from_error_code(ec));
    }
  }
  const std::string cutoff = local_date(now - retention);
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    const std::string name = it->path().filename().string();
    const auto date = date_part(name);
    if (!date || *date >= cutoff) continue;
    fs::remove(it->path(), ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    spdlog::debug("removed old log file file={}", name);
  }
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return {};
}

std::expected<void, IoError> rotate_logs() {
  return rotate_logs_in(log_path().parent_path(), std::chrono::system_clock::now());
}

}  // namespace orvane::base::logging
