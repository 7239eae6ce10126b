// The sealed audio store: its anonymous backing file and the generation operations.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "orvane/base/util/files.hpp"
#include "sealed_audio/state.hpp"

namespace orvane::storage::sealed_audio {

namespace fs = std::filesystem;

namespace {

IoError store_error(const char* message) { return IoError(IoErrorKind::Other, message); }

// ".tmp" and six random characters, created exclusively and unlinked at once.
std::expected<int, IoError> open_named_then_unlinked(const fs::path& dir, const Hooks& hooks) {
  auto created = base::util::create_temp_file(dir, O_RDWR, hooks.fill_random);
  if (!created) return std::unexpected(created.error());
  if (::unlink(created->path.c_str()) != 0) {
    const int err = errno;
    ::close(created->fd);
    return std::unexpected(IoError::from_errno(err));
  }
  return created->fd;
}

// An O_TMPFILE never has a name, so no window exists in which another process could
// open it; file systems without it get the named file, unlinked at once.
std::expected<int, IoError> open_anonymous(const fs::path& dir, const Hooks& hooks) {
  if (hooks.anonymous_open) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(IoError::last_os_error());
  }
  return open_named_then_unlinked(dir, hooks);
}

std::expected<void, IoError> make_owner_private(int fd) {
  while (::fchmod(fd, 0600) != 0)
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode) || st.st_nlink != 0 || (st.st_mode & 077) != 0)
    return std::unexpected(store_error("sealed private audio backing is not anonymous and owner-private"));
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return std::unexpected(IoError::last_os_error());
  if ((flags & FD_CLOEXEC) == 0)
    return std::unexpected(store_error("sealed private audio backing is unexpectedly inheritable"));
  return {};
}

}  // namespace

std::expected<std::shared_ptr<State>, IoError> create_state(const fs::path& dir, Hooks hooks) {
  auto opened = open_anonymous(dir, hooks);
  if (!opened) return std::unexpected(opened.error());
  base::util::UniqueFd fd(*opened);
  if (auto private_file = make_owner_private(fd.get()); !private_file) return std::unexpected(private_file.error());
  Secrets secrets;
  if (auto drawn = draw_secrets(hooks, secrets); !drawn) return std::unexpected(drawn.error());
  auto state = std::make_shared<State>(fd.release(), std::move(hooks));
  state->adopt(secrets);
  return state;
}

std::expected<SealedAudio, IoError> StateAccess::create_in(const fs::path& dir, Hooks hooks) {
  auto state = create_state(dir, std::move(hooks));
  if (!state) return std::unexpected(state.error());
  return SealedAudio(std::move(*state));
}

SealedAudio::SealedAudio(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::expected<SealedAudio, IoError> SealedAudio::create_in(const fs::path& dir) {
  return StateAccess::create_in(dir, Hooks{});
}

std::expected<void, IoError> SealedAudio::begin_generation() {
  auto locked = lock_state(*state_);
  if (!locked) return std::unexpected(locked.error());
  State& s = **locked;
  if (s.writer_active || s.readers > 0) return std::unexpected(store_error("private audio is still in use"));
  // Checked before anything is discarded, so the refusal changes nothing.
  if (s.generation == UINT64_MAX) return std::unexpected(store_error("private audio generation counter overflowed"));
  if (auto emptied = truncate_backing(s.backing, 0); !emptied) return emptied;
  s.wipe_pending();
  Secrets secrets;
  if (auto drawn = draw_secrets(s.hooks, secrets); !drawn) {
    // The old ciphertext is gone; without a fresh key the generation must not be used
    // (a wiped key would encrypt under all zeros), so only another try can follow.
    OPENSSL_cleanse(s.key.data(), s.key.size());
    s.length = 0;
    s.sealed = false;
    s.poisoned = true;
    return drawn;
  }
  s.adopt(secrets);
  ++s.generation;
  s.length = 0;
  s.sealed = false;
  s.poisoned = false;
  s.writer_taken = false;
  return {};
}

std::expected<SealedAudioWriter, IoError> SealedAudio::writer() {
  auto locked = lock_state(*state_);
  if (!locked) return std::unexpected(locked.error());
  State& s = **locked;
  if (s.writer_taken || s.sealed || s.poisoned)
    return std::unexpected(store_error("private audio writer lease is unavailable"));
  s.writer_taken = true;
  s.writer_active = true;
  return SealedAudioWriter(state_);
}

std::expected<void, IoError> SealedAudio::seal() {
  auto locked = lock_state(*state_);
  if (!locked) return std::unexpected(locked.error());
  State& s = **locked;
  if (s.writer_active || s.poisoned)
    return std::unexpected(store_error("private audio generation is incomplete or poisoned"));
  if (s.sealed) return {};
  if (auto encrypted = s.encrypt_pending_chunk(); !encrypted) return encrypted;
  if (auto sized = s.check_backing_size(); !sized) return sized;
  s.sealed = true;
  return {};
}

std::expected<SealedAudioReader, IoError> SealedAudio::reader() {
  // Allocated before the lock is taken: a failed allocation must not poison it.
  std::vector<std::byte> cache(chunk_plaintext);
  auto locked = lock_state(*state_);
  if (!locked) return std::unexpected(locked.error());
  State& s = **locked;
  if (!s.sealed) return std::unexpected(store_error("private audio cannot be read before it is sealed"));
  if (auto sized = s.check_backing_size(); !sized) return std::unexpected(sized.error());
  if (s.readers >= max_readers)
    return std::unexpected(IoError(IoErrorKind::WouldBlock, "private audio reader lease limit reached"));
  ++s.readers;
  return SealedAudioReader(state_, s.length, std::move(cache));
}

std::expected<void, IoError> SealedAudio::verify_backing() const {
  auto locked = lock_state(*state_);
  if (!locked) return std::unexpected(locked.error());
  State& s = **locked;
  if (auto identity = s.check_backing_identity(); !identity) return identity;
  if (s.sealed) return s.check_backing_size();
  return {};
}

std::expected<std::uint64_t, IoError> SealedAudio::plaintext_length() const {
  auto locked = lock_state(*state_);
  if (!locked) return std::unexpected(locked.error());
  return (*locked)->length;
}

std::expected<struct stat, IoError> SealedAudio::backing_metadata() const {
  auto locked = lock_state(*state_);
  if (!locked) return std::unexpected(locked.error());
  struct stat st{};
  if (::fstat((*locked)->backing, &st) != 0) return std::unexpected(IoError::last_os_error());
  return st;
}

}  // namespace orvane::storage::sealed_audio
