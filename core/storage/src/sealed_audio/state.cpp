// Chunk encryption and loading, the backing checks, and the state lock.
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "sealed_audio/cipher.hpp"
#include "sealed_audio/state.hpp"

namespace orvane::storage::sealed_audio {

namespace {

IoError state_error(const char* message) { return IoError(IoErrorKind::Other, message); }

// A fresh read of errno: fill_random reports only that it failed.
IoError entropy_failure(std::string_view what) {
  const int err = errno;
  const std::string cause = err != 0 ? IoError::from_errno(err).text() : "entropy source unavailable";
  return IoError(IoErrorKind::Other, fmt::format("audio {} failed: {}", what, cause));
}

std::uint64_t chunks_for(std::uint64_t length) { return (length + chunk_plaintext - 1) / chunk_plaintext; }

off_t block_offset(std::uint64_t index) { return static_cast<off_t>(index * chunk_block); }

}  // namespace

Secrets::~Secrets() {
  OPENSSL_cleanse(key.data(), key.size());
}

std::expected<void, IoError> draw_secrets(const Hooks& hooks, Secrets& out) {
  errno = 0;
  if (!hooks.fill_random(std::as_writable_bytes(std::span(out.key)))) return std::unexpected(entropy_failure("key"));
  errno = 0;
  if (!hooks.fill_random(std::as_writable_bytes(std::span(out.nonce_prefix))))
    return std::unexpected(entropy_failure("nonce"));
  errno = 0;
  if (!hooks.fill_random(std::as_writable_bytes(std::span(out.object_id))))
    return std::unexpected(entropy_failure("object id"));
  return {};
}

std::expected<void, IoError> truncate_backing(int fd, off_t size) {
  while (::ftruncate(fd, size) != 0)
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  return {};
}

State::State(int backing_fd, Hooks store_hooks) : backing(backing_fd), hooks(std::move(store_hooks)) {}

State::~State() {
  OPENSSL_cleanse(key.data(), key.size());
  wipe_pending();
  wipe_scratch();
  if (backing >= 0) {
    // Nothing to report to: the store is going away. Emptying the file first keeps the
    // ciphertext off the disk even if another descriptor to it leaked.
    (void)truncate_backing(backing, 0);
    ::close(backing);
  }
}

void State::adopt(Secrets& secrets) {
  OPENSSL_cleanse(key.data(), key.size());
  key = secrets.key;
  nonce_prefix = secrets.nonce_prefix;
  object_id = secrets.object_id;
}

void State::wipe_pending() noexcept {
  OPENSSL_cleanse(pending.data(), pending.size());
  buffered = 0;
}

void State::wipe_scratch() noexcept { OPENSSL_cleanse(scratch.data(), scratch.size()); }

std::expected<void, IoError> State::encrypt_pending_chunk() {
  if (buffered == 0) return {};
  const std::uint64_t index = (length - buffered) / chunk_plaintext;
  std::fill(scratch.begin(), scratch.end(), 0);
  std::copy_n(pending.begin(), buffered, scratch.begin());
  const ChunkBinding binding{key, nonce_prefix, object_id, generation, index};
  if (!encrypt_chunk(binding, Block(scratch.data(), chunk_block))) {
    poisoned = true;
    wipe_scratch();
    return std::unexpected(state_error("private audio encryption failed"));
  }
  auto written = write_block(index);
  wipe_scratch();
  if (!written) {
    poisoned = true;
    return written;
  }
  wipe_pending();
  return {};
}

std::expected<void, IoError> State::write_block(std::uint64_t index) {
  std::size_t done = 0;
  while (done < chunk_block) {
    const ssize_t n = hooks.pwrite(backing, scratch.data() + done, chunk_block - done,
                                   block_offset(index) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return std::unexpected(IoError(IoErrorKind::WriteZero, "private audio ciphertext write stopped"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, IoError> State::read_block(std::uint64_t index) {
  std::size_t done = 0;
  while (done < chunk_block) {
    const ssize_t n =
        hooks.pread(backing, scratch.data() + done, chunk_block - done, block_offset(index) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "private audio ciphertext was truncated"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, IoError> State::open_chunk(std::uint64_t index) {
  if (auto read = read_block(index); !read) {
    wipe_scratch();
    return read;
  }
  const ChunkBinding binding{key, nonce_prefix, object_id, generation, index};
  switch (decrypt_chunk(binding, Block(scratch.data(), chunk_block))) {
    case Opened::ok: return {};
    case Opened::forged:
      return std::unexpected(IoError(IoErrorKind::InvalidData, "private audio authentication failed"));
    case Opened::failed: break;
  }
  return std::unexpected(state_error("private audio decryption failed"));
}

std::expected<void, IoError> State::check_backing_size() const {
  struct stat st{};
  if (::fstat(backing, &st) != 0) return std::unexpected(IoError::last_os_error());
  if (static_cast<std::uint64_t>(st.st_size) != chunks_for(length) * chunk_block)
    return std::unexpected(IoError(IoErrorKind::InvalidData, "private audio ciphertext length changed"));
  return {};
}

std::expected<void, IoError> State::check_backing_identity() const {
  struct stat st{};
  if (::fstat(backing, &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode) || st.st_nlink != 0 || (st.st_mode & 077) != 0)
    return std::unexpected(state_error("sealed private audio backing lost its anonymous identity"));
  return {};
}

Locked::Locked(State& state) : state_(&state), lock_(state.mutex), exceptions_(std::uncaught_exceptions()) {}

Locked::Locked(Locked&& state_error) noexcept
    : state_(std::exchange(state_error.state_, nullptr)), lock_(std::move(state_error.lock_)), exceptions_(state_error.exceptions_) {}

Locked::~Locked() {
  if (state_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) state_->lock_poisoned = true;
}

std::expected<Locked, IoError> lock_state(State& state) {
  Locked locked(state);
  if (state.lock_poisoned) return std::unexpected(state_error("private audio lock poisoned"));
  return locked;
}

}  // namespace orvane::storage::sealed_audio
