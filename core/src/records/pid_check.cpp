#include "records/pid_check.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "text/ascii.hpp"
#include "util/files.hpp"

namespace orvane::records {

namespace {

// The kernel's ceiling for pid_max on 64-bit systems, used when the file is unreadable.
constexpr std::uint32_t pid_max_limit = 4194304;

std::uint32_t pid_max() {
  auto text = util::read_file("/proc/sys/kernel/pid_max", 64);
  if (!text) return pid_max_limit;
  const std::string_view digits = text::trim(*text);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() && value > 1 ? value : pid_max_limit;
}

}  // namespace

bool plausible_pid(std::uint32_t pid) { return pid > 1 && pid < pid_max(); }

bool process_exists(std::uint32_t pid) {
  if (!plausible_pid(pid)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;
}

}  // namespace orvane::records
