// One registry per process: capability path -> weak reference to the sealed audio.
// A handle holds the only strong reference the registry relies on, so an entry whose
// owner is gone reads as retired rather than as a forged path.
#include "orvane/storage/sealed_audio/private_audio.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "registry.hpp"

namespace orvane::storage {

namespace fs = std::filesystem;

namespace {

constexpr int registration_attempts = 16;

IoError poisoned() { return IoError(IoErrorKind::Other, "private audio registry lock poisoned"); }

std::expected<std::string, IoError> capability_name(std::string_view suffix) {
  unsigned char nonce[16];
  std::size_t got = 0;
  while (got < sizeof nonce) {
    const ssize_t n = getrandom(nonce + got, sizeof nonce - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return std::unexpected(IoError(IoErrorKind::Other, fmt::format("private audio registry nonce failed: {}",
                                                                      IoError::last_os_error().text())));
    got += static_cast<std::size_t>(n);
  }
  std::string name;
  for (unsigned char b : nonce) name += fmt::format("{:02x}", b);
  return fmt::format("/{}/{}.{}", capability_root, name, suffix);
}

}  // namespace

Registry& Registry::instance() {
  static Registry registry;
  return registry;
}

std::string Registry::key_of(const fs::path& path) {
  std::string key;
  for (const fs::path& part : path) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == "/") {
      key += '/';
      continue;
    }
    if (!key.empty() && key.back() != '/') key += '/';
    key += s;
  }
  return key;
}

bool is_capability_path(const fs::path& path) {
  auto it = path.begin();
  if (it == path.end() || *it != "/") return false;
  ++it;
  while (it != path.end() && (it->empty() || *it == ".")) ++it;
  return it != path.end() && *it == capability_root;
}

PrivateAudio::PrivateAudio(std::string path, std::shared_ptr<sealed_audio::SealedAudio> audio)
    : path_(std::move(path)), audio_(std::move(audio)) {}

PrivateAudio::PrivateAudio(PrivateAudio&& other) noexcept
    : path_(std::move(other.path_)), audio_(std::move(other.audio_)), registered_(std::exchange(other.registered_, false)) {}

PrivateAudio::~PrivateAudio() {
  audio_.reset();
  if (registered_) unregister_private_audio(path_);
}

std::expected<void, IoError> PrivateAudio::seal() {
  if (auto sealed = audio_->seal(); !sealed) return sealed;
  return private_audio_backing(*this);
}

std::expected<sealed_audio::SealedAudioReader, IoError> PrivateAudio::open_reader() const {
  auto opened = open_private_audio(path_);
  if (!opened) return std::unexpected(opened.error());
  if (auto* reader = std::get_if<sealed_audio::SealedAudioReader>(&*opened)) return std::move(*reader);
  return std::unexpected(IoError(IoErrorKind::NotFound, "private audio capability is not registered"));
}

std::expected<sealed_audio::SealedAudioWriter, IoError> PrivateAudio::writer_lease() {
  if (auto begun = audio_->begin_generation(); !begun) return std::unexpected(begun.error());
  return audio_->writer();
}

std::expected<void, IoError> PrivateAudio::reset_or_retire() { return reset_private_audio_destination(*this); }

std::expected<void, IoError> reset_private_audio_destination(PrivateAudio& destination) {
  auto writer = destination.writer_lease();
  if (writer) return {};
  unregister_private_audio(destination.path());
  return std::unexpected(IoError(writer.error().kind(), fmt::format("private audio destination reset failed; "
                                                                    "capability retired: {}",
                                                                    writer.error().text())));
}

std::expected<PrivateAudio, IoError> register_private_audio(std::string_view, std::string_view suffix) {
  // A TMPDIR that names no folder is a failure to report, not an exception that ends
  // the program.
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  auto created = sealed_audio::SealedAudio::create_in(temp);
  if (!created) return std::unexpected(created.error());
  auto audio = std::make_shared<sealed_audio::SealedAudio>(std::move(*created));
  while (suffix.starts_with('.')) suffix.remove_prefix(1);
  Registry& registry = Registry::instance();
  for (int attempt = 0; attempt < registration_attempts; ++attempt) {
    auto name = capability_name(suffix);
    if (!name) return std::unexpected(name.error());
    auto inserted = registry.insert(*name, audio);
    if (!inserted) return std::unexpected(inserted.error());
    if (!*inserted) continue;
    PrivateAudio handle(std::move(*name), std::move(audio));
    if (auto backing = private_audio_backing(handle); !backing) return std::unexpected(backing.error());
    return handle;
  }
  return std::unexpected(
      IoError(IoErrorKind::AlreadyExists, "could not allocate a unique private audio registry capability"));
}

std::expected<std::uint64_t, IoError> resolve_private_audio(const fs::path& path) {
  return Registry::instance().length(path);
}

std::expected<void, IoError> private_audio_backing(const PrivateAudio& handle) {
  if (auto backing = handle.audio().verify_backing(); !backing) return backing;
  return Registry::instance().holds(handle.path(), &handle.audio());
}

std::expected<OpenedAudio, IoError> open_private_audio(const fs::path& path) { return Registry::instance().open(path); }

void unregister_private_audio(const fs::path& path) { Registry::instance().remove(path); }

bool private_audio_processing_available() { return register_private_audio("orvane-probe-", ".wav").has_value(); }

std::string audio_log_label(const fs::path& path) {
  return is_capability_path(path) ? std::string("private-audio") : base::text::to_valid_utf8(path.string());
}

ParakeetCapability parakeet_capability(bool compiled) {
  return {compiled, true, false, private_audio_processing_available()};
}

// ---- Registry ------------------------------------------------------------------

std::expected<bool, IoError> Registry::insert(const std::string& path,
                                              const std::shared_ptr<sealed_audio::SealedAudio>& audio) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(poisoned());
  try {
    return entries_.try_emplace(key_of(path), audio).second;
  } catch (...) {
    poisoned_ = true;
    return std::unexpected(poisoned());
  }
}

std::expected<void, IoError> Registry::holds(const std::string& path, const sealed_audio::SealedAudio* audio) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(poisoned());
  const auto it = entries_.find(key_of(path));
  if (it == entries_.end() || it->second.lock().get() != audio)
    return std::unexpected(IoError(IoErrorKind::Other, "sealed private audio registry changed identity"));
  return {};
}

std::expected<OpenedAudio, IoError> Registry::open(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(poisoned());
  if (!entries_.empty()) {
    const auto it = entries_.find(key_of(path));
    if (it != entries_.end()) {
      auto audio = it->second.lock();
      if (!audio) return std::unexpected(IoError(IoErrorKind::NotFound, "private audio owner retired"));
      auto reader = audio->reader();
      if (!reader) return std::unexpected(reader.error());
      return OpenedAudio(std::move(*reader));
    }
  }
  if (is_capability_path(path))
    return std::unexpected(IoError(IoErrorKind::PermissionDenied, "private audio capability is stale or forged"));
  return OpenedAudio(NotPrivate{});
}

// The ordinary-path case stays under the lock too, so a capability cannot be
// registered or retired between the lookup and the answer.
std::expected<std::uint64_t, IoError> Registry::length(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(poisoned());
  const auto it = entries_.find(key_of(path));
  if (it != entries_.end()) {
    auto audio = it->second.lock();
    if (!audio) return std::unexpected(IoError(IoErrorKind::NotFound, "private audio owner retired"));
    return audio->plaintext_length();
  }
  if (is_capability_path(path))
    return std::unexpected(IoError(IoErrorKind::PermissionDenied, "private audio capability is stale or forged"));
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
  // Only a regular file has a length to trust; a FIFO, folder, device or socket is named
  // as what it is, and never opened (a FIFO would wait for a writer).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode))
    return std::unexpected(IoError(IoErrorKind::InvalidInput, fmt::format("{} is not a regular file", path.string())));
  return static_cast<std::uint64_t>(st.st_size);
}

void Registry::remove(const fs::path& path) {
  std::lock_guard lock(mutex_);
  entries_.erase(key_of(path));
}

}  // namespace orvane::storage
