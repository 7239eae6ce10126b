#include "orvane/base/util/set_aside.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::base::util {

namespace fs = std::filesystem;

namespace {

// Names tried before giving up, and earlier copies compared before making a new one.
constexpr unsigned names_tried = 1000;
constexpr unsigned copies_compared = 1000;

// A rename that fails with EEXIST instead of replacing `to`. Filesystems without
// RENAME_NOREPLACE get the same guarantee from link + unlink.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  return ::unlink(from.c_str());
}

std::string stem_of(const fs::path& path, const Aside& how) {
  if (!how.name.empty()) return how.name;
  return path.filename().string() + "." + how.word + "-" + (how.stamp ? how.stamp() : timefmt::local_stamp_now());
}

// The i-th name tried: the stem itself, then numbered from `first_number`.
fs::path candidate(const fs::path& dir, const std::string& stem, const Aside& how, unsigned i) {
  if (i == 0) return dir / (stem + how.extension);
  return dir / (stem + "-" + std::to_string(how.first_number + i - 1) + how.extension);
}

// The kept file is private whatever it was before, and its content is on the device
// before anything replaces the original. Only a regular file is touched, and one with
// another name keeps its mode: that is the other name's mode too.
std::expected<void, IoError> seal(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return {};
  if (st.st_nlink == 1 && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
    return std::unexpected(IoError::last_os_error());
  if (::fsync(fd) != 0) return std::unexpected(IoError::last_os_error());
  AsideSeam::reach("kept file synced");
  return {};
}

std::expected<fs::path, IoError> move_to(const fs::path& path, const fs::path& dir, const std::string& stem,
                                         const Aside& how) {
  for (unsigned i = 0; i < names_tried; ++i) {
    const fs::path target = candidate(dir, stem, how, i);
    if (rename_noreplace(path, target) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(IoError::last_os_error());
    }
    // Whatever stood at the path moved: a file we may not open (it failed to read,
    // after all) or a directory keeps its mode and content as they were.
    UniqueFd f{::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (f.get() >= 0)
      if (auto sealed = seal(f.get()); !sealed) return std::unexpected(sealed.error());
    return target;
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

std::expected<fs::path, IoError> copy_to(const fs::path& dir, const std::string& stem, const Aside& how,
                                         std::string_view bytes) {
  for (unsigned i = 0; i < names_tried; ++i) {
    const fs::path target = candidate(dir, stem, how, i);
    UniqueFd f{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (f.get() < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(IoError::last_os_error());
    }
    auto written = write_all(f.get(), bytes);
    if (written) written = seal(f.get());
    if (!written) {
      // Part of a copy would pass for the whole of it.
      ::unlink(target.c_str());
      return std::unexpected(written.error());
    }
    return target;
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

// An earlier copy of the same bytes among the names starting with `prefix`.
std::expected<std::optional<fs::path>, IoError> earlier_copy(const fs::path& dir, const std::string& prefix,
                                                             std::string_view bytes) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  unsigned compared = 0;
  for (const auto& entry : it) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    if (++compared > copies_compared) break;
    // A larger file cannot be the same; the budget spares reading it.
    auto existing = read_file(entry.path(), bytes.size());
    if (existing && *existing == bytes) return entry.path();
  }
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, IoError> set_aside(const fs::path& path, const Aside& how,
                                           std::optional<std::string_view> bytes) {
  const fs::path dir = path.parent_path();
  const fs::path name = path.filename();
  if (dir.empty() || name.empty() || name == "." || name == "..")
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "no folder to keep the file in"));

  std::expected<fs::path, IoError> kept;
  if (how.keep == Aside::Keep::move) {
    kept = move_to(path, dir, stem_of(path, how), how);
  } else {
    std::string read;
    if (!bytes) {
      auto text = read_file(path);
      if (!text) return std::unexpected(text.error());
      read = std::move(*text);
      bytes = read;
    }
    if (how.keep == Aside::Keep::copy_unless_kept) {
      auto earlier = earlier_copy(dir, name.string() + "." + how.word + "-", *bytes);
      if (!earlier) return std::unexpected(earlier.error());
      if (*earlier) return std::move(**earlier);
    }
    kept = copy_to(dir, stem_of(path, how), how, *bytes);
  }
  if (!kept) return kept;
  if (auto synced = fsync_dir(dir); !synced) return std::unexpected(synced.error());
  AsideSeam::reach("folder synced");
  return kept;
}

}  // namespace orvane::base::util
