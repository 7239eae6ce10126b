#include "atomic_write.hpp"

#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::config {

namespace fs = std::filesystem;

std::expected<void, IoError> replace_file(const fs::path& path, std::string_view text,
                                          const std::optional<std::string>& expected,
                                          const std::function<void()>& before_check) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto made = base::util::make_dirs(dir, 0700); !made) return made;

  // Optimistic check: the file must still hold the text this write was based on.
  auto unchanged = [&]() -> std::expected<void, IoError> {
    if (before_check) before_check();
    auto now = base::util::read_file(path);
    if (!now && now.error().kind() != IoErrorKind::NotFound) return std::unexpected(now.error());
    bool same = now ? (expected && *now == *expected) : !expected;
    if (!same)
      return std::unexpected(
          IoError(IoErrorKind::WouldBlock, "Pellum config changed during save; reload before retrying."));
    return {};
  };
  return base::util::write_atomic(path, text, unchanged);
}

}  // namespace orvane::config
