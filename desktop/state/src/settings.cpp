// The settings snapshot: a strict parse kept with the identity of the file it read.
#include "orvane/desktop_state/settings.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>

#include "orvane/config/config.hpp"

namespace orvane::desktop_state {

namespace fs = std::filesystem;

struct Settings::Parsed {
  Parsed(Identity seen, std::expected<config::Config, config::ConfigLoadError> read)
      : identity(std::move(seen)), record(std::move(read)) {}
  Identity identity;
  std::expected<config::Config, config::ConfigLoadError> record;
  // Whether the lenient load already kept this very file aside and said so.
  mutable std::atomic_flag told;
};

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// None when the file cannot even be looked at: then nothing is kept and every read parses.
std::optional<Settings::Identity> identity_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Settings::Identity{.path = path};
    return std::nullopt;
  }
  return Settings::Identity{.path = path,
                            .present = true,
                            .device = static_cast<std::uint64_t>(st.st_dev),
                            .inode = static_cast<std::uint64_t>(st.st_ino),
                            .size = static_cast<std::uint64_t>(st.st_size),
                            .modified_ns = nanoseconds(st.st_mtim),
                            .changed_ns = nanoseconds(st.st_ctim)};
}

// The file system's own clock: a change stamps the file with it.
std::int64_t file_clock_ns() {
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return nanoseconds(now);
}

}  // namespace

Settings::Settings(fs::path path) : path_([path = std::move(path)] { return path; }) {}

Settings::Settings(std::function<fs::path()> path) : path_(std::move(path)) {}

std::shared_ptr<const Settings> Settings::program() {
  return std::make_shared<const Settings>(std::function<fs::path()>([] { return config::Config::config_path(); }));
}

fs::path Settings::path() const { return path_(); }

std::shared_ptr<const Settings::Parsed> Settings::parsed(const fs::path& path) const {
  const std::lock_guard lock(mutex_);
  const std::int64_t asked_at = file_clock_ns();
  const auto before = identity_of(path);
  if (last_ && before && last_->identity == *before) return last_;
  auto parsed = std::make_shared<const Parsed>(before.value_or(Identity{}), config::Config::load_strict_from(path));
  ++parses_;
  // A file that changed while it was read is read again next time rather than kept
  // under an identity it no longer has; so is one changed within the clock's current
  // tick, since a second change in that tick would leave its times as they are.
  const bool settled = before && (!before->present || before->changed_ns < asked_at);
  if (settled && identity_of(path) == before) last_ = parsed;
  else last_.reset();
  return parsed;
}

config::Config Settings::load() const {
  const fs::path file = path();
  auto snapshot = parsed(file);
  if (!snapshot->record) {
    // The lenient load keeps the file aside, logs and remembers the problem once per
    // change of the file: the rows read the settings many times a second.
    if (snapshot->told.test_and_set()) return config::Config{};
    {
      const std::lock_guard lock(mutex_);
      ++parses_;
    }
    return config::Config::load_from(file);
  }
  config::clear_load_problem(file);
  return *snapshot->record;
}

std::expected<config::Config, config::ConfigLoadError> Settings::load_strict() const {
  return parsed(path())->record;
}

std::size_t Settings::parses() const {
  const std::lock_guard lock(mutex_);
  return parses_;
}

}  // namespace orvane::desktop_state
