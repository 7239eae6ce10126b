// The program's one reader of its settings file: the rows ask for the settings many
// times a second, so the file is parsed once per change and each read answers a copy
// of the record parsed last while the file is the same file with the same contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace orvane::config {
struct Config;
struct ConfigLoadError;
}  // namespace orvane::config

namespace orvane::desktop_state {

class Settings {
 public:
  // Over a fixed file, or over a path asked at each read (the program's own follows
  // ORVANE_CONFIG_PATH as the core's loads do).
  explicit Settings(std::filesystem::path path);
  explicit Settings(std::function<std::filesystem::path()> path);
  // The program's settings file, `config::Config::config_path()`.
  static std::shared_ptr<const Settings> program();

  std::filesystem::path path() const;
  // As `Config::load_from(path())`: never fails; an unusable file is kept aside (and
  // logged) at every read, as that load does, and the defaults answer.
  config::Config load() const;
  // As `Config::load_strict_from(path())`.
  std::expected<config::Config, config::ConfigLoadError> load_strict() const;
  // How many times the file was parsed; a read of an unchanged file adds none.
  std::size_t parses() const;

  // What a parse saw of the file; an absent file is an identity too. A save replaces
  // the file (a new inode); an edit in place changes its times. A file changed within
  // the file system clock's current tick is parsed again at the next read.
  struct Identity {
    std::filesystem::path path;
    bool present = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const Identity&) const = default;
  };

 private:
  struct Parsed;
  std::shared_ptr<const Parsed> parsed(const std::filesystem::path& path) const;

  std::function<std::filesystem::path()> path_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const Parsed> last_;
  mutable std::size_t parses_ = 0;
};

}  // namespace orvane::desktop_state
