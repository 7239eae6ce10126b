// The process-wide map behind capability paths. Lock order: the registry first, then
// a sealed audio's own lock (taking a reader lease); never the reverse.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "orvane/storage/sealed_audio/private_audio.hpp"

namespace orvane::storage {

class Registry {
 public:
  static Registry& instance();
  // Paths compare by components: repeated separators and "." make no new key.
  static std::string key_of(const std::filesystem::path& path);

  // False when the path is taken already.
  std::expected<bool, IoError> insert(const std::string& path, const std::shared_ptr<sealed_audio::SealedAudio>& audio);
  std::expected<void, IoError> holds(const std::string& path, const sealed_audio::SealedAudio* audio);
  std::expected<OpenedAudio, IoError> open(const std::filesystem::path& path);
  std::expected<std::uint64_t, IoError> length(const std::filesystem::path& path);
  // Works on a poisoned registry too, so handles can always be released.
  void remove(const std::filesystem::path& path);
  // For tests that nothing was left registered.
  std::size_t entry_count() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  // For tests of the poisoned state.
  void poison_for_test() { poisoned_ = true; }
  void heal_for_test() { poisoned_ = false; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::map<std::string, std::weak_ptr<sealed_audio::SealedAudio>> entries_;
};

}  // namespace orvane::storage
