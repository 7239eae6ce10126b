#include "orvane/base/util/state_file.hpp"

#include <system_error>

#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"

namespace orvane::base::util {

namespace fs = std::filesystem;

StateFileBase::StateFileBase(fs::path path, StateRules rules) : path_(std::move(path)), rules_(std::move(rules)) {}

fs::path StateFileBase::lock_path() const { return path_.parent_path() / (path_.filename().string() + ".lock"); }

std::expected<StateLock, IoError> StateFileBase::lock() const { return take_lock(true); }

std::expected<StateLock, IoError> StateFileBase::take_lock(bool make_folder) const {
  if (make_folder) {
    if (rules_.folder == MakeFolder::owner_only) {
      if (auto made = base::ensure_data_dir_for(path_); !made) return std::unexpected(made.error());
    } else if (rules_.folder == MakeFolder::plain && path_.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(path_.parent_path(), ec);
      if (ec) return std::unexpected(IoError::from_error_code(ec));
    }
  }
  if (!rules_.locked) return StateLock{};
  auto held = FileLock::take(lock_path(), rules_.lock_wait);
  if (!held) return std::unexpected(std::move(held.error()));
  return StateLock(std::move(*held));
}

std::expected<fs::path, IoError> StateFileBase::set_aside(const StateLock&,
                                                          std::optional<std::string_view> bytes) const {
  return util::set_aside(path_, rules_.aside, bytes);
}

std::expected<std::optional<std::string>, IoError> StateFileBase::read_bytes() const {
  auto bytes = read_file(path_, rules_.budget);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().kind() == IoErrorKind::NotFound) return std::optional<std::string>();
  return std::unexpected(std::move(bytes.error()));
}

std::expected<void, IoError> StateFileBase::write(std::string_view text, const BeforeRename& before) const {
  return write_atomic(path_, text, before);
}

OnFailure StateFileBase::rule_for(const StateFailure& failure) const {
  return failure.kind == StateFailure::unreadable ? rules_.unreadable : rules_.invalid;
}

}  // namespace orvane::base::util
