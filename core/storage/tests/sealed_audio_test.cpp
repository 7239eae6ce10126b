#include "orvane/storage/sealed_audio.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "sealed_audio/state.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::storage::sealed_audio {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::vector<std::byte> pattern(std::size_t size, unsigned seed = 1) {
  std::vector<std::byte> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::byte>((i * 131 + seed * 7 + i / 251) & 0xff);
  return out;
}

std::uint64_t backing_size_of(int fd) {
  struct stat st{};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t backing_size(const SealedAudio& store) { return backing_size_of(StateAccess::state(store).backing); }

int backing_fd(const SealedAudio& store) { return StateAccess::state(store).backing; }

SealedAudio make_store(const TempDir& dir, Hooks hooks = {}) {
  auto store = StateAccess::create_in(dir.path(), std::move(hooks));
  EXPECT_TRUE(store) << store.error().text();
  return std::move(*store);
}

// Writes `data` in pieces of `piece` bytes through one writer lease, then seals.
void write_and_seal(SealedAudio& store, std::span<const std::byte> data, std::size_t piece = 1000) {
  {
    auto writer = store.writer();
    ASSERT_TRUE(writer) << writer.error().text();
    for (std::size_t at = 0; at < data.size(); at += piece) {
      auto part = data.subspan(at, std::min(piece, data.size() - at));
      auto taken = writer->write(part);
      ASSERT_TRUE(taken) << taken.error().text();
      ASSERT_EQ(*taken, part.size());
    }
  }
  auto sealed = store.seal();
  ASSERT_TRUE(sealed) << sealed.error().text();
}

std::expected<std::vector<std::byte>, IoError> read_all(SealedAudioReader& reader, std::size_t piece = 4099) {
  std::vector<std::byte> out;
  std::vector<std::byte> buf(piece);
  for (;;) {
    auto n = reader.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(*n));
  }
}

std::expected<std::vector<std::byte>, IoError> read_store(SealedAudio& store) {
  auto reader = store.reader();
  if (!reader) return std::unexpected(reader.error());
  return read_all(*reader);
}

std::vector<unsigned char> read_backing(int fd) {
  std::vector<unsigned char> bytes(backing_size_of(fd));
  EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

void write_backing(int fd, const std::vector<unsigned char>& bytes) {
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

void expect_error(const auto& result, IoErrorKind kind, const std::string& message) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), message);
  EXPECT_EQ(result.error().kind(), kind);
}

bool all_zero(std::span<const unsigned char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

constexpr std::uint64_t block = 32'784;

TEST(SealedAudio, RoundTripsEveryLengthThroughBothBackings) {
  struct Case {
    std::size_t length;
    std::uint64_t backing;
  };
  for (bool anonymous_open : {true, false}) {
    for (auto [length, expected_backing] :
         {Case{0, 0}, Case{1, block}, Case{32'767, block}, Case{32'768, block}, Case{32'769, 2 * block},
          Case{100'000, 4 * block}}) {
      TempDir dir;
      SealedAudio store = make_store(dir, Hooks{.anonymous_open = anonymous_open});
      const auto data = pattern(length);
      write_and_seal(store, data, 777);
      EXPECT_EQ(backing_size(store), expected_backing) << length;
      auto reader = store.reader();
      ASSERT_TRUE(reader);
      EXPECT_EQ(reader->end(), length);
      auto back = read_all(*reader);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, data) << length << (anonymous_open ? " O_TMPFILE" : " unlinked");
      // Nothing of the store has a name in the directory.
      EXPECT_TRUE(fs::is_empty(dir.path()));
    }
  }
}

TEST(SealedAudio, FullChunkIsEncryptedDuringTheWrite) {
  TempDir dir;
  SealedAudio store = make_store(dir);
  {
    auto writer = store.writer();
    ASSERT_TRUE(writer->write(pattern(32'768)));
    EXPECT_EQ(backing_size(store), block);
    EXPECT_EQ(StateAccess::state(store).buffered, 0u);
  }
  ASSERT_TRUE(store.seal());
  EXPECT_EQ(backing_size(store), block);
}

// Decrypts chunk `index` of the backing the way the file format documents it, with
// nothing of the store's own cipher code.
std::optional<std::vector<unsigned char>> decrypt_as_documented(const SealedAudio& store, std::uint64_t index) {
  const State& s = StateAccess::state(store);
  auto be64 = [](std::uint64_t v) {
    std::vector<unsigned char> out(8);
    for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<unsigned char>(v & 0xff);
    return out;
  };
  std::vector<unsigned char> nonce(s.nonce_prefix.begin(), s.nonce_prefix.end());
  for (auto b : be64(index)) nonce.push_back(b);
  const std::string context = "orvane-private-audio-v1";
  std::vector<unsigned char> aad(context.begin(), context.end());
  aad.insert(aad.end(), s.object_id.begin(), s.object_id.end());
  for (auto b : be64(s.generation)) aad.push_back(b);
  for (auto b : be64(index)) aad.push_back(b);

  std::vector<unsigned char> chunk(block);
  if (::pread(s.backing, chunk.data(), block, static_cast<off_t>(index * block)) != static_cast<ssize_t>(block))
    return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<unsigned char> plain(32'768);
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, s.key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &len, chunk.data(), 32'768) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, chunk.data() + 32'768) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain.data() + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

TEST(SealedAudio, ChunksFollowTheDocumentedLayout) {
  TempDir dir;
  SealedAudio store = make_store(dir);
  const auto data = pattern(40'000);
  write_and_seal(store, data);
  ASSERT_TRUE(store.begin_generation());  // generation 2: the generation is in the associated data
  write_and_seal(store, data);
  auto last = decrypt_as_documented(store, 1);
  ASSERT_TRUE(last);
  // The final block is zero-padded; its true length lives only in memory.
  EXPECT_TRUE(std::equal(last->begin(), last->begin() + (40'000 - 32'768),
                         reinterpret_cast<const unsigned char*>(data.data()) + 32'768));
  EXPECT_TRUE(all_zero(std::span(*last).subspan(40'000 - 32'768)));
}

TEST(SealedAudio, TamperedChunkFailsAuthenticationAndLeavesNoPlaintext) {
  struct Case {
    const char* what;
    std::size_t offset_in_chunk;
  };
  for (auto [what, offset] : {Case{"ciphertext", 100}, Case{"tag", 32'770}}) {
    TempDir dir;
    SealedAudio store = make_store(dir);
    const auto data = pattern(3 * 32'768);
    write_and_seal(store, data);
    const int fd = backing_fd(store);
    const off_t at = static_cast<off_t>(block + offset);  // inside chunk 1
    unsigned char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
    const unsigned char flipped = byte ^ 0x01;
    ASSERT_EQ(::pwrite(fd, &flipped, 1, at), 1);

    auto reader = store.reader();
    ASSERT_TRUE(reader);
    std::vector<std::byte> buf(32'768);
    auto first = reader->read(buf);
    ASSERT_TRUE(first) << what;  // chunk 0 still reads
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));
    expect_error(reader->read(buf), IoErrorKind::InvalidData, "private audio authentication failed");
    EXPECT_TRUE(all_zero(StateAccess::state(store).scratch)) << what;
    // Nothing changed: the same failure again, and success once the byte is restored.
    expect_error(reader->read(buf), IoErrorKind::InvalidData, "private audio authentication failed");
    ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
    auto rest = read_all(*reader);
    ASSERT_TRUE(rest);
    EXPECT_TRUE(std::equal(rest->begin(), rest->end(), data.begin() + 32'768));
  }
}

TEST(SealedAudio, ChunksMovedBetweenSlotsGenerationsOrStoresFailAuthentication) {
  TempDir dir;
  const auto data = pattern(2 * 32'768);
  SealedAudio store = make_store(dir);
  write_and_seal(store, data);
  const auto first_generation = read_backing(backing_fd(store));

  // Swapped slots.
  std::vector<unsigned char> swapped(first_generation.begin() + block, first_generation.end());
  swapped.insert(swapped.end(), first_generation.begin(), first_generation.begin() + block);
  write_backing(backing_fd(store), swapped);
  expect_error(read_store(store), IoErrorKind::InvalidData, "private audio authentication failed");

  // The same plaintext under the next generation does not accept the old ciphertext.
  ASSERT_TRUE(store.begin_generation());
  EXPECT_EQ(backing_size(store), 0u);
  write_and_seal(store, data);
  write_backing(backing_fd(store), first_generation);
  expect_error(read_store(store), IoErrorKind::InvalidData, "private audio authentication failed");

  // Nor does another store.
  SealedAudio other = make_store(dir);
  write_and_seal(other, data);
  write_backing(backing_fd(other), first_generation);
  expect_error(read_store(other), IoErrorKind::InvalidData, "private audio authentication failed");
}

TEST(SealedAudio, ResizedBackingIsCaughtBeforeDecryption) {
  TempDir dir;
  SealedAudio store = make_store(dir);
  write_and_seal(store, pattern(2 * 32'768 + 5));
  auto leased = store.reader();
  ASSERT_TRUE(leased);
  for (off_t size : {static_cast<off_t>(2 * block), static_cast<off_t>(3 * block + 1)}) {
    ASSERT_EQ(::ftruncate(backing_fd(store), size), 0);
    const std::string changed = "private audio ciphertext length changed";
    expect_error(store.reader(), IoErrorKind::InvalidData, changed);
    expect_error(store.verify_backing(), IoErrorKind::InvalidData, changed);
    std::vector<std::byte> buf(10);
    expect_error(leased->read(buf), IoErrorKind::InvalidData, changed);
  }
}

TEST(SealedAudio, ShortReadOfABlockIsTruncation) {
  TempDir dir;
  Hooks hooks;
  hooks.pread = [](int, void*, std::size_t, off_t) -> ssize_t { return 0; };
  SealedAudio store = make_store(dir, hooks);
  write_and_seal(store, pattern(10));
  expect_error(read_store(store), IoErrorKind::UnexpectedEof, "private audio ciphertext was truncated");
}

TEST(SealedAudio, OneWriterPerGenerationAndSealOnlyAfterItIsDropped) {
  TempDir dir;
  SealedAudio store = make_store(dir);
  const std::string unavailable = "private audio writer lease is unavailable";
  expect_error(store.reader(), IoErrorKind::Other, "private audio cannot be read before it is sealed");
  {
    auto writer = store.writer();
    ASSERT_TRUE(writer);
    expect_error(store.writer(), IoErrorKind::Other, unavailable);
    ASSERT_TRUE(writer->write(pattern(10)));
    EXPECT_EQ(store.plaintext_length(), 10u);
    expect_error(store.seal(), IoErrorKind::Other, "private audio generation is incomplete or poisoned");
    expect_error(store.begin_generation(), IoErrorKind::Other, "private audio is still in use");
  }
  // A dropped writer does not come back, sealed or not.
  expect_error(store.writer(), IoErrorKind::Other, unavailable);
  ASSERT_TRUE(store.seal());
  ASSERT_TRUE(store.seal());
  EXPECT_EQ(store.plaintext_length(), 10u);
  EXPECT_EQ(backing_size(store), block);
  expect_error(store.writer(), IoErrorKind::Other, unavailable);
  auto back = read_store(store);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, pattern(10));
}

TEST(SealedAudio, AtMostEightReadersAndNoNewGenerationUnderThem) {
  TempDir dir;
  SealedAudio store = make_store(dir);
  write_and_seal(store, pattern(5));
  std::vector<SealedAudioReader> readers;
  for (int i = 0; i < 8; ++i) {
    auto reader = store.reader();
    ASSERT_TRUE(reader) << i;
    readers.push_back(std::move(*reader));
  }
  expect_error(store.reader(), IoErrorKind::WouldBlock, "private audio reader lease limit reached");
  readers.pop_back();
  auto ninth = store.reader();
  ASSERT_TRUE(ninth);
  readers.push_back(std::move(*ninth));
  EXPECT_EQ(StateAccess::state(store).readers, 8u);

  readers.erase(readers.begin() + 1, readers.end());
  expect_error(store.begin_generation(), IoErrorKind::Other, "private audio is still in use");
  readers.clear();
  EXPECT_EQ(StateAccess::state(store).readers, 0u);
  ASSERT_TRUE(store.begin_generation());
  EXPECT_EQ(StateAccess::state(store).generation, 2u);
  expect_error(store.reader(), IoErrorKind::Other, "private audio cannot be read before it is sealed");
  write_and_seal(store, pattern(7, 2));
  auto back = read_store(store);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, pattern(7, 2));
}

TEST(SealedAudio, ReadersReadConcurrently) {
  TempDir dir;
  SealedAudio store = make_store(dir);
  const auto data = pattern(5 * 32'768 + 123);
  write_and_seal(store, data);
  std::vector<std::expected<std::vector<std::byte>, IoError>> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&store, &result] {
      auto reader = store.reader();
      result = reader ? read_all(*reader, 1'000) : std::unexpected(reader.error());
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, data);
  }
}

TEST(SealedAudio, BudgetAllowsExactlyTwoGibibytes) {
  TempDir dir;
  for (std::size_t extra : {10u, 11u}) {
    SealedAudio store = make_store(dir);
    // Stand in for 2 GiB minus ten bytes already written.
    StateAccess::state(store).length = plaintext_budget - 10;
    auto writer = store.writer();
    auto taken = writer->write(pattern(extra));
    if (extra == 10) {
      EXPECT_TRUE(taken);
      continue;
    }
    expect_error(taken, IoErrorKind::Other, "private audio output resource budget exceeded");
    expect_error(writer->write(pattern(1)), IoErrorKind::Other, "private audio writer is not active");
  }
}

TEST(SealedAudio, WriteFailurePoisonsTheGenerationUntilTheNext) {
  struct Case {
    ssize_t result;
    int err;
    IoErrorKind kind;
    std::string message;
  };
  for (const auto& c : {Case{0, 0, IoErrorKind::WriteZero, "private audio ciphertext write stopped"},
                        Case{-1, EIO, IoErrorKind::Uncategorized, "Input/output error (os error 5)"}}) {
    TempDir dir;
    bool failing = true;
    Hooks hooks;
    hooks.pwrite = [&](int fd, const void* buf, std::size_t n, off_t at) -> ssize_t {
      if (!failing) return ::pwrite(fd, buf, n, at);
      errno = c.err;
      return c.result;
    };
    SealedAudio store = make_store(dir, hooks);
    {
      auto writer = store.writer();
      expect_error(writer->write(pattern(40'000)), c.kind, c.message);
      expect_error(writer->write(pattern(1)), IoErrorKind::Other, "private audio writer is not active");
    }
    expect_error(store.seal(), IoErrorKind::Other, "private audio generation is incomplete or poisoned");
    expect_error(store.writer(), IoErrorKind::Other, "private audio writer lease is unavailable");
    expect_error(store.reader(), IoErrorKind::Other, "private audio cannot be read before it is sealed");
    failing = false;
    ASSERT_TRUE(store.begin_generation());
    write_and_seal(store, pattern(40'000));
    auto back = read_store(store);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, pattern(40'000));
  }
}

// Fails the entropy draw numbered `failing_call` (1-based) with ENOSYS.
Hooks entropy_failing_at(int failing_call, int& calls) {
  Hooks hooks;
  hooks.fill_random = [failing_call, &calls](std::span<std::byte> out) {
    if (++calls == failing_call) {
      errno = ENOSYS;
      return false;
    }
    return platform::fill_random(out);
  };
  return hooks;
}

TEST(SealedAudio, EntropyFailuresNameWhatWasBeingDrawn) {
  const char* names[] = {"key", "nonce", "object id"};
  for (int failing = 1; failing <= 3; ++failing) {
    TempDir dir;
    int calls = 0;
    auto store = StateAccess::create_in(dir.path(), entropy_failing_at(failing, calls));
    expect_error(store, IoErrorKind::Other,
                 fmt::format("audio {} failed: Function not implemented (os error 38)", names[failing - 1]));
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(SealedAudio, NewGenerationWithoutFreshKeyCannotBeUsed) {
  TempDir dir;
  int calls = 0;
  SealedAudio store = make_store(dir, entropy_failing_at(4, calls));  // creation draws three times
  write_and_seal(store, pattern(100));
  expect_error(store.begin_generation(), IoErrorKind::Other,
               "audio key failed: Function not implemented (os error 38)");
  EXPECT_TRUE(all_zero(StateAccess::state(store).key));
  expect_error(store.writer(), IoErrorKind::Other, "private audio writer lease is unavailable");
  expect_error(store.reader(), IoErrorKind::Other, "private audio cannot be read before it is sealed");
  ASSERT_TRUE(store.begin_generation());
  write_and_seal(store, pattern(100, 3));
  auto back = read_store(store);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, pattern(100, 3));
}

TEST(SealedAudio, GenerationChangesKeyAndIdentityAndCountsUp) {
  TempDir dir;
  SealedAudio store = make_store(dir);
  State& s = StateAccess::state(store);
  const Key old_key = s.key;
  const ObjectId old_id = s.object_id;
  {
    auto writer = store.writer();
    ASSERT_TRUE(writer->write(pattern(100)));
  }
  ASSERT_TRUE(store.begin_generation());
  EXPECT_NE(s.key, old_key);
  EXPECT_NE(s.object_id, old_id);
  EXPECT_EQ(store.plaintext_length(), 0u);
  EXPECT_TRUE(all_zero(s.pending));

  s.generation = UINT64_MAX;
  expect_error(store.begin_generation(), IoErrorKind::Other, "private audio generation counter overflowed");
}

TEST(SealedAudio, PlaintextBuffersAreWipedAfterUse) {
  TempDir dir;
  SealedAudio store = make_store(dir);
  write_and_seal(store, pattern(40'000));
  const State& s = StateAccess::state(store);
  EXPECT_TRUE(all_zero(s.pending));
  EXPECT_TRUE(all_zero(s.scratch));
  auto reader = store.reader();
  std::vector<std::byte> buf(10);
  ASSERT_TRUE(reader->read(buf));
  EXPECT_TRUE(all_zero(s.scratch));
  SealedAudioReader moved = std::move(*reader);
  EXPECT_TRUE(StateAccess::cache(*reader).empty());
  EXPECT_EQ(StateAccess::cache(moved).size(), 32'768u);
}

TEST(SealedAudio, BackingThatGainsANameOrLosesPrivacyIsRefused) {
  const std::string lost = "sealed private audio backing lost its anonymous identity";
  {
    TempDir dir;
    SealedAudio store = make_store(dir);
    ASSERT_TRUE(store.verify_backing());
    auto meta = store.backing_metadata();
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->st_nlink, 0u);
    EXPECT_EQ(meta->st_mode & 0777, 0600u);
    const std::string proc = fmt::format("/proc/self/fd/{}", backing_fd(store));
    ASSERT_EQ(::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, (dir / "leaked").c_str(), AT_SYMLINK_FOLLOW), 0)
        << std::strerror(errno);
    expect_error(store.verify_backing(), IoErrorKind::Other, lost);
  }
  {
    TempDir dir;
    SealedAudio store = make_store(dir);
    ASSERT_EQ(::fchmod(backing_fd(store), 0640), 0);
    expect_error(store.verify_backing(), IoErrorKind::Other, lost);
  }
}

TEST(SealedAudio, LastHandleEmptiesTheBacking) {
  TempDir dir;
  int kept = -1;
  {
    SealedAudio store = make_store(dir);
    write_and_seal(store, pattern(70'000));
    auto reader = store.reader();
    kept = ::dup(backing_fd(store));
    SealedAudio copy = store;
    // The reader and the copy keep the store alive after the first handle goes.
    { SealedAudio gone = std::move(store); }
    EXPECT_EQ(backing_size_of(kept), 3 * block);
  }
  EXPECT_EQ(backing_size_of(kept), 0u);
  ::close(kept);
}

TEST(SealedAudio, PoisonedLockRefusesEveryLaterOperation) {
  TempDir dir;
  SealedAudio store = make_store(dir);
  write_and_seal(store, pattern(10));
  auto reader = store.reader();
  ASSERT_TRUE(reader);
  try {
    Locked locked(StateAccess::state(store));
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "private audio lock poisoned";
  expect_error(store.begin_generation(), IoErrorKind::Other, poisoned);
  expect_error(store.writer(), IoErrorKind::Other, poisoned);
  expect_error(store.seal(), IoErrorKind::Other, poisoned);
  expect_error(store.reader(), IoErrorKind::Other, poisoned);
  expect_error(store.verify_backing(), IoErrorKind::Other, poisoned);
  expect_error(store.plaintext_length(), IoErrorKind::Other, poisoned);
  std::vector<std::byte> buf(10);
  expect_error(reader->read(buf), IoErrorKind::Other, poisoned);
}

}  // namespace
}  // namespace orvane::storage::sealed_audio
