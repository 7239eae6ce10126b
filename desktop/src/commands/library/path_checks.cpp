#include "orvane/desktop/path_checks.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/core.h>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop::commands {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

bool lies_within(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;  // an unset folder holds nothing, not everything
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::expected<HomeFile, std::string> resolve_home_file(std::string_view path) {
  const std::string text(path);
  if (text.find('\0') != std::string::npos)
    return std::unexpected(fmt::format("Cannot resolve {}: {}", base::text::to_valid_utf8(text), std::strerror(EINVAL)));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(text.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(fmt::format("Cannot resolve {}: {}", base::text::to_valid_utf8(text), std::strerror(errno)));
  const fs::path canonical(real.get());

  const fs::path home = base::home_dir();
  if (home.empty() || !home.is_absolute()) return std::unexpected(std::string("Cannot determine home directory"));
  // A home reached through a link holds what its target holds.
  std::error_code ec;
  const fs::path real_home = fs::weakly_canonical(home, ec);
  if (!lies_within(canonical, ec ? home.lexically_normal() : real_home))
    return std::unexpected(fmt::format("Access denied: {} is outside home directory", path_text(canonical)));

  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0)
    return std::unexpected(fmt::format("Cannot stat {}: {}", path_text(canonical), std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("Not a file: {}", path_text(canonical)));
  return HomeFile{canonical, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace orvane::desktop::commands
