#include "orvane/base/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>
#include <string_view>

#include "orvane/base/data_files.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::base::logging {

namespace fs = std::filesystem;

namespace {

// Logs hold file names and error texts: private from the moment they exist.
constexpr mode_t file_mode = 0600;

std::expected<std::string, IoError> serialize(const nlohmann::json& entry) {
  try {
    // File names on Linux are bytes, not always UTF-8: such a line is still worth
    // writing, with the stray bytes shown as U+FFFD, rather than lost.
    return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(IoError(IoErrorKind::InvalidData, e.what()));
  }
}

nlohmann::json base_line(std::string_view level, const std::string& step, const std::string& file) {
  nlohmann::json line = nlohmann::json::object();
  line["ts"] = timefmt::rfc3339_now();
  line["level"] = level;
  line["step"] = step;
  line["file"] = file;
  return line;
}

void append_or_warn(const nlohmann::json& line, std::string_view what) {
  if (auto written = append_log(line); !written)
    spdlog::warn("{}{}", what, written.error().text());
}

}  // namespace

fs::path log_path() { return base::data_dir() / data_files::logs / data_files::step_log; }

std::expected<void, IoError> ensure_log_dir() { return base::ensure_data_dir({data_files::logs}); }

std::expected<void, IoError> append_log(const nlohmann::json& entry) {
  if (auto dir = ensure_log_dir(); !dir) return dir;
  const fs::path path = log_path();
  auto line = serialize(entry);
  if (!line) return std::unexpected(line.error());

  // O_NOFOLLOW: a link planted at the log's name must not redirect our writes.
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, file_mode));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
  // One buffer per line: append mode then keeps concurrent lines from interleaving.
  auto written = util::write_all(fd.get(), *line);
  auto closed = fd.close();
  if (!written) return written;
  return closed;
}

void log_step(const std::string& step, const std::string& file, std::uint64_t duration_ms,
              nlohmann::json extra) {
  nlohmann::json line = base_line("info", step, file);
  line["duration_ms"] = duration_ms;
  line["extra"] = std::move(extra);
  append_or_warn(line, "failed to write to log file: ");
}

void log_error(const std::string& step, const std::string& file, const std::string& error) {
  nlohmann::json line = base_line("error", step, file);
  line["error"] = error;
  append_or_warn(line, "failed to write error to log file: ");
}

void log_error_detail(const std::string& step, const std::string& file, const std::string& error,
                      nlohmann::json extra) {
  nlohmann::json line = base_line("error", step, file);
  line["error"] = error;
  line["extra"] = std::move(extra);
  append_or_warn(line, "failed to write error to log file: ");
}

}  // namespace orvane::base::logging
