// The capture's own helpers: the progress texts a caller shows and the removal of a
// folder that never follows a link.
#include "orvane/pipeline/one_shot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;

std::expected<void, IoError> remove_children(int dir) {
  DIR* stream = ::fdopendir(::dup(dir));
  if (!stream) return std::unexpected(IoError::from_errno(errno));
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.emplace_back(std::string(name), S_ISDIR(st.st_mode));
  }
  ::closedir(stream);
  for (const auto& [name, is_dir] : entries) {
    if (is_dir) {
      const int child = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return std::unexpected(IoError::from_errno(errno));
      auto inner = remove_children(child);
      ::close(child);
      if (!inner) return inner;
    }
    if (::unlinkat(dir, name.c_str(), is_dir ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
      return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

}  // namespace

std::string_view stage_text(PipelineStage stage) {
  switch (stage) {
    case PipelineStage::Transcribing: return "Transcribing...";
    case PipelineStage::Diarizing: return "Identifying speakers...";
    case PipelineStage::Summarizing: return "Generating summary...";
    case PipelineStage::Saving: return "Saving...";
  }
  return "";
}

std::expected<void, IoError> remove_tree_no_follow(const fs::path& dir) {
  const fs::path parent = dir.parent_path();
  const int parent_fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return std::unexpected(IoError::from_errno(errno));
  const std::string name = dir.filename().string();
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    ::close(parent_fd);
    return std::unexpected(IoError::from_errno(err));
  }
  auto children = remove_children(fd);
  ::close(fd);
  if (children && ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0)
    children = std::unexpected(IoError::from_errno(errno));
  ::close(parent_fd);
  return children;
}

}  // namespace orvane::pipeline
