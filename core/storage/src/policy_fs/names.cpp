// Entry names and canonical paths: the lexical half of binding. Nothing here touches
// the filesystem except reading the working directory for a relative path.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "orvane/storage/policy_fs.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

namespace fs = std::filesystem;

std::expected<void, IoError> validate_entry_name(std::string_view name) {
  // One plain component equal to the whole name. A NUL byte is left to c_name.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return detail::refuse("rename entry is not one safe relative filename", IoErrorKind::InvalidInput);
  return {};
}

namespace {

std::expected<std::string, IoError> working_directory() {
  std::string buf(256, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return detail::os_error();
    buf.resize(buf.size() * 2);
  }
  buf.resize(buf.find('\0'));
  return buf;
}

}  // namespace

std::expected<fs::path, IoError> canonical_recovery_path(const fs::path& path) {
  std::string raw = path.native();
  if (raw.empty() || raw.front() != '/') {
    auto cwd = working_directory();
    if (!cwd) return std::unexpected(cwd.error());
    raw = *cwd + "/" + raw;
  }
  // macOS maps /var and /tmp to /private here; on Linux they are real directories.
  std::string out = raw.front() == '/' ? "/" : "";
  std::size_t at = 0;
  while (at <= raw.size()) {
    std::size_t end = raw.find('/', at);
    if (end == std::string::npos) end = raw.size();
    const std::string_view part(raw.data() + at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return detail::refuse("recovery path contains a non-canonical component");
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  if (out.empty() || out.front() != '/') return detail::refuse("recovery path is not absolute");
  return fs::path(std::move(out));
}

}  // namespace orvane::storage::policy_fs
