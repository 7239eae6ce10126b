// Stem recovery: the up-front checks (chunk length, lock, header, dimensions, part
// count, disk estimate), then one front-to-back pass over the stem in 64 KiB pieces,
// each part through a unique 0600 temporary that is synced, read back by libsndfile
// and moved into place without replacing anything, and the receipt last.
#include "orvane/capture/stem_recovery.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/stem_probe.hpp"
#include "orvane/storage/audio_budget.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::capture::stem_probe {

namespace fs = std::filesystem;
namespace policy_fs = storage::policy_fs;

const json::Record<RecoveredPart>& RecoveredPart::json_record() {
  using R = RecoveredPart;
  static const json::Record<R> r{"RecoveredPart",
                                 {json::required("path", &R::path), json::required("start_frame", &R::start_frame),
                                  json::required("frames", &R::frames),
                                  json::required("pcm_sha256", &R::pcm_sha256)}};
  return r;
}

const json::Record<RecoveryReceipt>& RecoveryReceipt::json_record() {
  using R = RecoveryReceipt;
  static const json::Record<R> r{"RecoveryReceipt",
                                 {json::required("source", &R::source), json::required("sample_rate", &R::sample_rate),
                                  json::required("channels", &R::channels), json::required("frames", &R::frames),
                                  json::required("parts", &R::parts)}};
  return r;
}

namespace {

constexpr std::size_t copy_piece = 65'536;
constexpr std::chrono::seconds time_budget{1'800};
constexpr std::uint64_t header_allowance = 44;
constexpr const char* changed_text =
    "stem changed during recovery; original preserved, complete parts retained without a completion receipt";

using Failure = std::unexpected<std::string>;

Failure os_failure() { return Failure(std::strerror(errno)); }

FreeSpaceProbe& free_space_override() {
  thread_local FreeSpaceProbe probe;
  return probe;
}

std::expected<std::uint64_t, std::string> free_space(const fs::path& path) {
  if (const auto& probe = free_space_override()) {
    auto probed = probe(path);
    if (!probed) return Failure(probed.error().text());
    return *probed;
  }
  struct statvfs st{};
  while (::statvfs(path.c_str(), &st) != 0)
    if (errno != EINTR) return os_failure();
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// The stem as the recovery holds it: read-only and locked, with the size and
// modification time that must not change, and the deadline of the whole run.
struct HeldStem {
  base::util::UniqueFd fd;
  std::uint64_t size = 0;
  struct timespec mtime{};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  std::expected<void, std::string> unchanged() const {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return os_failure();
    if (static_cast<std::uint64_t>(st.st_size) != size || st.st_mtim.tv_sec != mtime.tv_sec ||
        st.st_mtim.tv_nsec != mtime.tv_nsec)
      return Failure(changed_text);
    if (std::chrono::steady_clock::now() >= deadline) return Failure("stem recovery exceeded its time budget");
    return {};
  }
};

struct PartFormat {
  std::uint16_t tag = 1;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
};

void put16(unsigned char* at, std::uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::expected<std::array<unsigned char, 44>, std::string> part_header(const PartFormat& f, std::uint64_t data) {
  const std::uint64_t riff = data + (data % 2) + 36;
  if (riff > 0xFFFFFFFFull) return Failure("recovered part exceeds RIFF capacity");
  std::array<unsigned char, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put32(h.data() + 4, static_cast<std::uint32_t>(riff));
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);
  put16(h.data() + 20, f.tag);
  put16(h.data() + 22, f.channels);
  put32(h.data() + 24, f.sample_rate);
  put32(h.data() + 28, f.byte_rate);
  put16(h.data() + 32, f.block_align);
  put16(h.data() + 34, f.bits);
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, static_cast<std::uint32_t>(data));
  return h;
}

std::expected<void, std::string> write_all(int fd, const unsigned char* bytes, std::size_t size) {
  if (auto r = base::util::write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes), size)); !r)
    return Failure(r.error().text());
  return {};
}

std::expected<void, std::string> sync(int fd) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return os_failure();
  return {};
}

// A temporary ".tmp" + 6 random characters in the output folder, created 0600 and
// exclusively; it is unlinked when dropped unless it was moved into place.
class Temporary {
 public:
  static std::expected<Temporary, std::string> create(int dir) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 64; ++attempt) {
      unsigned char random[6];
      if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return os_failure();
      std::string name = ".tmp";
      for (unsigned char b : random) name += alphabet[b % (sizeof alphabet - 1)];
      const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) return Temporary(dir, std::move(name), fd);
      if (errno != EEXIST) return os_failure();
    }
    return Failure("could not create a unique temporary file");
  }
  Temporary(Temporary&& other) noexcept
      : dir_(other.dir_), name_(std::move(other.name_)), fd_(std::move(other.fd_)), kept_(other.kept_) {
    other.kept_ = true;
  }
  Temporary& operator=(Temporary&&) = delete;
  ~Temporary() {
    if (!kept_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  int fd() const { return fd_.get(); }

  std::expected<void, std::string> persist(std::string_view target) {
    if (auto r = policy_fs::rename_at_no_replace(dir_, name_, dir_, target); !r)
      return Failure("failed to persist temporary file: " + r.error().text());
    kept_ = true;
    return {};
  }

 private:
  Temporary(int dir, std::string name, int fd) : dir_(dir), name_(std::move(name)), fd_(fd) {}
  int dir_;
  std::string name_;
  base::util::UniqueFd fd_;
  bool kept_ = false;
};

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// libsndfile reads the written part's header: its frame count must be the part's.
std::expected<void, std::string> validate_part(int fd, std::uint64_t frames) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return os_failure();
  SF_INFO info{};
  SNDFILE* check = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  if (check == nullptr) return Failure(sf_strerror(nullptr));
  sf_close(check);
  if (info.frames < 0 || static_cast<std::uint64_t>(info.frames) != frames)
    return Failure("recovered WAV frame count did not validate");
  return {};
}

struct Plan {
  PartFormat format;
  std::uint64_t data_offset = 0;
  std::uint64_t frames = 0;
  std::uint64_t frames_per_part = 0;
  std::uint64_t parts = 0;
};

std::expected<void, std::string> write_part(const HeldStem& stem, int dir, const Plan& plan, std::uint64_t index,
                                            std::vector<unsigned char>& buffer, RecoveredPart& part) {
  const std::uint64_t align = plan.format.block_align;
  part.start_frame = index * plan.frames_per_part;
  part.frames = std::min(plan.frames_per_part, plan.frames - part.start_frame);
  const std::uint64_t data = part.frames * align;
  auto temp = Temporary::create(dir);
  if (!temp) return Failure(temp.error());
  auto header = part_header(plan.format, data);
  if (!header) return Failure(header.error());
  if (auto r = write_all(temp->fd(), header->data(), header->size()); !r) return r;

  const std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return Failure("SHA-256 failed");
  std::uint64_t at = plan.data_offset + part.start_frame * align;
  for (std::uint64_t left = data; left > 0;) {
    if (auto r = stem.unchanged(); !r) return r;
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(copy_piece, left));
    for (std::size_t got = 0; got < piece;) {
      const ssize_t n = ::pread(stem.fd.get(), buffer.data() + got, piece - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_failure();
      if (n == 0) return Failure("failed to fill whole buffer");
      got += static_cast<std::size_t>(n);
    }
    if (EVP_DigestUpdate(digest.get(), buffer.data(), piece) != 1) return Failure("SHA-256 failed");
    if (auto r = write_all(temp->fd(), buffer.data(), piece); !r) return r;
    at += piece;
    left -= piece;
  }
  if (data % 2 == 1) {
    const unsigned char pad = 0;
    if (auto r = write_all(temp->fd(), &pad, 1); !r) return r;
  }
  unsigned char sha[EVP_MAX_MD_SIZE];
  unsigned int sha_size = 0;
  if (EVP_DigestFinal_ex(digest.get(), sha, &sha_size) != 1) return Failure("SHA-256 failed");

  if (auto r = stem.unchanged(); !r) return r;
  if (auto r = sync(temp->fd()); !r) return r;
  if (auto r = validate_part(temp->fd(), part.frames); !r) return r;
  const std::string name = fmt::format("part-{:04}.wav", index + 1);
  if (auto r = temp->persist(name); !r) return r;
  if (auto r = sync(dir); !r) return r;
  part.pcm_sha256 = hex(sha, sha_size);
  return {};
}

std::expected<void, std::string> write_receipt(int dir, const RecoveryReceipt& receipt) {
  auto temp = Temporary::create(dir);
  if (!temp) return Failure(temp.error());
  const std::string text = json::write(receipt).dump(2) + "\n";
  if (auto r = write_all(temp->fd(), reinterpret_cast<const unsigned char*>(text.data()), text.size()); !r) return r;
  if (auto r = sync(temp->fd()); !r) return r;
  if (auto r = temp->persist("recovery.json"); !r) return r;
  return sync(dir);
}

// Steps 5 to 8 and 12: everything known from the header alone.
std::expected<Plan, std::string> plan_parts(const StemLayout& layout, std::uint64_t chunk_secs) {
  if (layout.sample_rate < 1 || layout.sample_rate > storage::audio_budget::max_sample_rate || layout.channels < 1 ||
      layout.channels > storage::audio_budget::max_channels)
    return Failure("audio stream dimensions exceed the resource budget");
  if (layout.block_align == 0 || layout.data_size == 0 || layout.data_size % layout.block_align != 0)
    return Failure("stem is empty or ends inside a sample frame; original preserved");
  Plan plan;
  plan.data_offset = layout.data_offset;
  plan.frames = layout.data_size / layout.block_align;
  plan.frames_per_part = chunk_secs * layout.sample_rate;
  const std::uint64_t full = plan.frames_per_part * layout.block_align;
  if (full + (full % 2) + 36 > 0xFFFFFFFFull) return Failure("chunk exceeds RIFF capacity; choose a shorter chunk duration");
  plan.parts = (plan.frames + plan.frames_per_part - 1) / plan.frames_per_part;
  if (plan.parts > recovery_part_limit) return Failure("recovery exceeds the 1024-part limit");
  return plan;
}

std::expected<PartFormat, std::string> part_format(const StemLayout& layout) {
  const bool integer = layout.format_tag == 1 && (layout.bits_per_sample == 8 || layout.bits_per_sample == 16 ||
                                                  layout.bits_per_sample == 24 || layout.bits_per_sample == 32);
  const bool floating = layout.format_tag == 3 && layout.bits_per_sample == 32;
  if (!integer && !floating) return Failure("unsupported PCM encoding");
  const std::uint64_t align = static_cast<std::uint64_t>(layout.channels) * (layout.bits_per_sample / 8u);
  const std::uint64_t byte_rate = align * layout.sample_rate;
  if (align > 0xFFFF || byte_rate > 0xFFFFFFFFull) return Failure("PCM format overflow");
  return PartFormat{layout.format_tag, layout.channels, layout.sample_rate, static_cast<std::uint32_t>(byte_rate),
                    static_cast<std::uint16_t>(align), layout.bits_per_sample};
}

}  // namespace

ScopedFreeSpace::ScopedFreeSpace(FreeSpaceProbe probe)
    : base::util::ScopedSwap<FreeSpaceProbe>(free_space_override(), std::move(probe)) {}

namespace {

std::expected<RecoveryReceipt, std::string> recover(const fs::path& stem_path, const fs::path& output_dir,
                                                    std::uint64_t chunk_secs) {
  if (chunk_secs < min_chunk_secs || chunk_secs > max_chunk_secs)
    return Failure("chunk seconds must be between 1 and 14400");
  HeldStem stem;
  // Non-blocking, so a FIFO named as the stem cannot hang the open.
  stem.fd = base::util::UniqueFd(::open(stem_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (stem.fd.get() < 0) return os_failure();
  if (!base::util::try_lock(stem.fd.get(), base::util::LockKind::exclusive).value_or(false))
    return Failure(fmt::format("stem is locked or active: {}", std::strerror(errno)));
  struct stat st{};
  if (::fstat(stem.fd.get(), &st) != 0) return os_failure();
  if (!S_ISREG(st.st_mode)) return Failure("stem must be a regular file");
  stem.size = static_cast<std::uint64_t>(st.st_size);
  stem.mtime = st.st_mtim;

  auto scanned = scan_stem_header(stem.fd.get(), stem_path);
  if (!scanned) return Failure(scanned.error().text());
  if (scanned->state == StemStateKind::Missing) return Failure("stem is missing");
  if (scanned->state != StemStateKind::Usable) return Failure(scanned->reason);
  const StemLayout& layout = scanned->layout;
  auto plan = plan_parts(layout, chunk_secs);
  if (!plan) return Failure(plan.error());

  const std::uint64_t headers = plan->parts * header_allowance;
  if (layout.data_size > UINT64_MAX - headers || layout.data_size + headers > UINT64_MAX - recovery_disk_reserve)
    return Failure("recovery disk budget overflow");
  const std::uint64_t estimate = layout.data_size + headers + recovery_disk_reserve;
  const fs::path parent = output_dir.has_parent_path() ? output_dir.parent_path() : fs::path(".");
  auto available = free_space(parent);
  if (!available) return Failure(available.error());
  if (*available < estimate)
    return Failure("not enough free disk space for recovery plus a 1 GiB reserve; original preserved");

  if (::mkdir(output_dir.c_str(), 0700) != 0)
    return Failure(fmt::format("recovery requires a new output directory: {}", std::strerror(errno)));
  const base::util::UniqueFd dir(::open(output_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return os_failure();
  if (::fchmod(dir.get(), 0700) != 0) return os_failure();

  stem.deadline = std::chrono::steady_clock::now() + time_budget;
  auto format = part_format(layout);
  if (!format) return Failure(format.error());
  plan->format = *format;

  RecoveryReceipt receipt;
  receipt.source = stem_path.string();
  receipt.sample_rate = layout.sample_rate;
  receipt.channels = layout.channels;
  receipt.frames = plan->frames;
  std::vector<unsigned char> buffer(copy_piece);
  for (std::uint64_t index = 0; index < plan->parts; ++index) {
    if (auto r = stem.unchanged(); !r) return Failure(r.error());
    auto room = free_space(output_dir);
    if (!room) return Failure(room.error());
    if (*room < recovery_disk_reserve)
      return Failure("recovery stopped at the 1 GiB disk reserve; complete parts retained");
    RecoveredPart part;
    if (auto r = write_part(stem, dir.get(), *plan, index, buffer, part); !r) return Failure(r.error());
    part.path = policy_fs::join_name(output_dir, fmt::format("part-{:04}.wav", index + 1)).string();
    receipt.parts.push_back(std::move(part));
    StemRecoverySeam::reach("part persisted");
  }
  if (auto r = stem.unchanged(); !r) return Failure(r.error());
  if (auto r = write_receipt(dir.get(), receipt); !r) return Failure(r.error());
  return receipt;
}

}  // namespace

std::expected<RecoveryReceipt, StemError> recover_stem(const fs::path& stem_path, const fs::path& output_dir,
                                                       std::uint64_t chunk_secs) {
  auto receipt = recover(stem_path, output_dir, chunk_secs);
  if (!receipt) return std::unexpected(StemError::Failed{std::move(receipt.error())});
  return std::move(*receipt);
}

}  // namespace orvane::capture::stem_probe
