// Dictation recovery audio: the streaming WAV writer and the checks that keep every
// later read or removal of a recording inside the private recovery folder. All of it
// goes through the bound folder: files are made O_EXCL 0600, narrowed with fchmod on
// their own handle, and removed by name beneath the folder's handle after the name is
// shown to be the file checked; nothing is chmodded or removed by path.
#include "orvane/dictation/recovery_audio.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>
#include <utility>

#include "orvane/base/paths.hpp"
#include "orvane/dictation/memory.hpp"

namespace orvane::dictation {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

constexpr std::uint32_t sample_rate = 16'000;
constexpr std::uint64_t header_bytes = 44;

IoError own_error(IoErrorKind kind, std::string message) { return IoError(kind, std::move(message)); }

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint32_t get_u32(const std::uint8_t* at) {
  return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}
std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

std::array<std::uint8_t, header_bytes> canonical_header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, header_bytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put_u32(h.data() + 4, data_bytes + 36);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);
  put_u16(h.data() + 22, 1);
  put_u32(h.data() + 24, sample_rate);
  put_u32(h.data() + 28, sample_rate * 2);
  put_u16(h.data() + 32, 2);
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data_bytes);
  return h;
}

// pwrite of all of `bytes`, retried after partial and interrupted writes.
std::expected<void, IoError> write_all_at(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) return std::unexpected(own_error(IoErrorKind::WriteZero, "failed to write whole buffer"));
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, IoError> sync_retried(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return {};
}

// Scale, clamp, truncate toward zero; NaN is silence.
std::int16_t pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  const double scaled = std::clamp(static_cast<double>(sample) * 32767.0, -32768.0, 32767.0);
  return static_cast<std::int16_t>(std::trunc(scaled));
}

std::string random_name() {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string name = "dictation-";
  for (int i = 0; i < 6; ++i) name += alphabet[pick(device)];
  return name + ".wav";
}

// The format a WAV header declares, read by walking its chunks to "data".
struct WavHeader {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t block_align = 0;
  std::uint32_t data_bytes = 0;
};

std::expected<WavHeader, std::string> parse_wav_header(std::string_view bytes) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return std::unexpected("not a RIFF WAVE file");
  std::optional<WavHeader> format;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint32_t size = get_u32(b + at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > bytes.size()) return std::unexpected("WAV format chunk is truncated");
      format = WavHeader{.channels = get_u16(b + body + 2),
                         .sample_rate = get_u32(b + body + 4),
                         .block_align = get_u16(b + body + 12)};
    } else if (id == "data") {
      if (!format) return std::unexpected("WAV data chunk comes before its format chunk");
      if (format->block_align == 0) return std::unexpected("WAV format declares a block size of 0");
      format->data_bytes = size;
      return *format;
    }
    // Chunks are padded to an even size.
    const std::uint64_t next = std::uint64_t(body) + size + (size & 1u);
    if (next > bytes.size()) break;
    at = static_cast<std::size_t>(next);
  }
  return std::unexpected("WAV file has no data chunk");
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// A recording checked to lie in the folder: the bound folder, its name there, the
// canonical path and the file's own handle, whose identity the name was shown to have.
struct CheckedRecording {
  pfs::BoundRecoveryDirectory folder;
  std::string name;
  fs::path canonical;
  pfs::Handle file;
};

std::expected<CheckedRecording, IoError> check_recording(const fs::path& path, const fs::path& folder) {
  auto bound = dictation_memory::ensure_private_recovery_folder(folder);
  if (!bound) return std::unexpected(bound.error());
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(own_error(IoErrorKind::InvalidInput, "path contains a NUL byte"));
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        own_error(IoErrorKind::PermissionDenied, "dictation recovery audio is not a regular file"));
  std::error_code ec;
  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  // Recordings are made directly in the folder, and only a direct entry can be opened
  // beneath the folder's own handle: anything deeper counts as outside.
  if (!inside(canonical, canonical_folder) || canonical.parent_path() != canonical_folder)
    return std::unexpected(own_error(IoErrorKind::PermissionDenied,
                                     "dictation recovery audio is outside the private recovery folder"));
  std::string name = canonical.filename().native();
  auto file = pfs::open_regular_file_at(bound->current(), name);
  if (!file) return std::unexpected(file.error());
  auto opened = pfs::stat_of(file->get());
  if (!opened) return std::unexpected(opened.error());
  // The name must still be the file whose status was read above.
  if (!pfs::same_identity(*opened, st))
    return std::unexpected(
        own_error(IoErrorKind::PermissionDenied, "dictation recovery audio is not a regular file"));
  if (::fchmod(file->get(), 0600) != 0) return std::unexpected(IoError::last_os_error());
  return CheckedRecording{std::move(*bound), std::move(name), canonical, std::move(*file)};
}

// Removes `name` beneath the folder once the name is shown to be the file held.
std::expected<void, IoError> remove_checked(const pfs::BoundRecoveryDirectory& folder, std::string_view name,
                                            const pfs::Handle& held) {
  auto bound = folder.bind_exact_file(name);
  if (!bound) return std::unexpected(bound.error());
  if (!pfs::open_file_identity_matches(bound->handle().get(), held.get()))
    return std::unexpected(own_error(IoErrorKind::PermissionDenied, "Recovery audio changed."));
  return folder.remove_owned_private_file(std::move(*bound));
}

}  // namespace

// ---- The capture ------------------------------------------------------------------------------

DictationRecoveryCapture::DictationRecoveryCapture(pfs::BoundRecoveryDirectory folder, std::string name,
                                                   pfs::Handle file)
    : path_(pfs::join_name(folder.path(), name)),
      file_(std::move(file)),
      finished_(false),
      folder_(std::move(folder)),
      name_(std::move(name)) {}

DictationRecoveryCapture::DictationRecoveryCapture(DictationRecoveryCapture&& other) noexcept
    : path_(std::move(other.path_)),
      data_bytes_(other.data_bytes_),
      file_(std::move(other.file_)),
      finished_(std::exchange(other.finished_, true)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)) {}

DictationRecoveryCapture& DictationRecoveryCapture::operator=(DictationRecoveryCapture&& other) noexcept {
  if (this == &other) return *this;
  drop();
  path_ = std::move(other.path_);
  data_bytes_ = other.data_bytes_;
  file_ = std::move(other.file_);
  finished_ = std::exchange(other.finished_, true);
  folder_ = std::move(other.folder_);
  name_ = std::move(other.name_);
  return *this;
}

DictationRecoveryCapture::~DictationRecoveryCapture() { drop(); }

// An early return or an unwinding session: keep what was recorded, valid and on disk.
void DictationRecoveryCapture::drop() noexcept {
  if (finished_ || !file_) return;
  finished_ = true;
  try {
    if (auto r = write_header(); !r) spdlog::warn("dictation recovery header not updated: {}", r.error().text());
    if (auto r = sync_retried(file_.get()); !r) spdlog::warn("dictation recovery file not synced: {}", r.error().text());
  } catch (...) {
  }
}

std::expected<DictationRecoveryCapture, IoError> DictationRecoveryCapture::create() {
  return create_in(dictation_memory::recovery_folder());
}

std::expected<DictationRecoveryCapture, IoError> DictationRecoveryCapture::create_in(const fs::path& folder) {
  auto bound = dictation_memory::ensure_private_recovery_folder(folder);
  if (!bound) return std::unexpected(bound.error());
  // Six random characters collide rarely; a few tries make it vanishingly rare.
  for (int attempt = 0;; ++attempt) {
    std::string name = random_name();
    auto file = bound->create_new_exact_file(name);
    if (!file) {
      if (file.error().kind() == IoErrorKind::AlreadyExists && attempt < 16) continue;
      return std::unexpected(file.error());
    }
    // Created 0600 with O_EXCL; narrowed again on the handle whatever the umask did.
    struct stat st{};
    if (::fchmod(file->get(), 0600) != 0 || ::fstat(file->get(), &st) != 0)
      return std::unexpected(IoError::last_os_error());
    if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600)
      return std::unexpected(
          own_error(IoErrorKind::PermissionDenied, "correction store is not a private regular file"));
    DictationRecoveryCapture capture(std::move(*bound), std::move(name), std::move(*file));
    if (auto r = capture.write_header(); !r) return std::unexpected(r.error());
    return capture;
  }
}

std::expected<void, IoError> DictationRecoveryCapture::write_header() {
  if (!file_) return std::unexpected(own_error(IoErrorKind::Other, "dictation recovery file is already closed"));
  if (data_bytes_ > 0xFFFF'FFFFull)
    return std::unexpected(own_error(IoErrorKind::Other, "dictation recovery WAV exceeds RIFF limits"));
  if (data_bytes_ > dictation_memory::recovery_wav_max_data_bytes)
    return std::unexpected(own_error(IoErrorKind::Other, "dictation recovery WAV size overflowed"));
  const auto data = static_cast<std::uint32_t>(data_bytes_);
  struct stat st{};
  if (::fstat(file_.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (static_cast<std::uint64_t>(st.st_size) < header_bytes) {
    const auto header = canonical_header(data);
    return write_all_at(file_.get(), header.data(), header.size(), 0);
  }
  std::uint8_t field[4];
  put_u32(field, data + 36);
  if (auto r = write_all_at(file_.get(), field, 4, 4); !r) return r;
  put_u32(field, data);
  return write_all_at(file_.get(), field, 4, 40);
}

std::expected<void, IoError> DictationRecoveryCapture::append_samples(std::span<const float> samples) {
  if (!file_ || finished_)
    return std::unexpected(own_error(IoErrorKind::Other, "dictation recovery file is already closed"));
  const std::uint64_t room = dictation_memory::recovery_wav_max_data_bytes - data_bytes_;
  if (samples.size() > room / 2)
    return std::unexpected(own_error(IoErrorKind::Other, "dictation recovery WAV exceeds RIFF limits"));
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(pcm16(samples[i]));
    bytes[2 * i] = static_cast<std::uint8_t>(v);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  // Written at the end of what the header covers: a torn earlier append is overwritten.
  if (auto r = write_all_at(file_.get(), bytes.data(), bytes.size(), header_bytes + data_bytes_); !r) return r;
  data_bytes_ += bytes.size();
  return write_header();
}

std::expected<fs::path, IoError> DictationRecoveryCapture::finish() && {
  if (!file_ || finished_)
    return std::unexpected(own_error(IoErrorKind::Other, "dictation recovery file is already closed"));
  if (auto r = write_header(); !r) return std::unexpected(r.error());
  if (auto r = sync_retried(file_.get()); !r) return std::unexpected(r.error());
  // The entry itself must survive a power loss too.
  if (auto r = folder_->sync(); !r) return std::unexpected(r.error());
  finished_ = true;
  file_ = pfs::Handle();
  return path_;
}

std::expected<void, IoError> DictationRecoveryCapture::discard() && {
  finished_ = true;
  if (!file_ || !folder_)
    return std::unexpected(own_error(IoErrorKind::Other, "dictation recovery file is already closed"));
  auto removed = remove_checked(*folder_, name_, file_);
  file_ = pfs::Handle();
  return removed;
}

// ---- Paths, checks, reads and the orphan scan --------------------------------------------------

namespace dictation_memory {

fs::path recovery_folder() { return base::data_dir() / "dictation-recovery"; }

std::expected<pfs::BoundRecoveryDirectory, IoError> ensure_private_recovery_folder(const fs::path& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return std::unexpected(
        IoError(IoErrorKind::PermissionDenied, "correction store parent is not a private directory"));
  auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(folder);
  if (!bound && (bound.error().os_code() == ELOOP || bound.error().os_code() == ENOTDIR))
    return std::unexpected(
        IoError(IoErrorKind::PermissionDenied, "correction store parent is not a private directory"));
  return bound;
}

std::expected<fs::path, IoError> validate_recovery_audio_in(const fs::path& path, const fs::path& folder) {
  auto checked = check_recording(path, folder);
  if (!checked) return std::unexpected(checked.error());
  return std::move(checked->canonical);
}

std::expected<fs::path, IoError> validate_recovery_audio_path(const fs::path& path) {
  return validate_recovery_audio_in(path, recovery_folder());
}

std::expected<double, IoError> recovery_audio_duration_secs_in(const fs::path& path, const fs::path& folder) {
  auto checked = check_recording(path, folder);
  if (!checked) return std::unexpected(checked.error());
  std::string head(4096, '\0');
  auto n = pfs::read_at(checked->file.get(), head.data(), head.size(), 0);
  if (!n) return std::unexpected(n.error());
  head.resize(*n);
  auto header = parse_wav_header(head);
  if (!header) return std::unexpected(IoError(IoErrorKind::Other, header.error()));
  if (header->channels != 1 || header->sample_rate != sample_rate)
    return std::unexpected(IoError(IoErrorKind::InvalidData, "dictation recovery audio is not 16 kHz mono WAV"));
  return static_cast<double>(header->data_bytes / header->block_align) / sample_rate;
}

std::expected<double, IoError> recovery_audio_duration_secs(const fs::path& path) {
  return recovery_audio_duration_secs_in(path, recovery_folder());
}

std::expected<std::string, IoError> read_recovery_audio_preview_in(const fs::path& path, const fs::path& folder) {
  auto checked = check_recording(path, folder);
  if (!checked) return std::unexpected(checked.error());
  const int dir = checked->folder.current();
  if (!pfs::validate_entry_name(checked->name)) return std::unexpected(IoError(IoErrorKind::Other, "Invalid recovery file"));
  auto status = pfs::stat_at(dir, checked->name);
  if (!status) return std::unexpected(status.error());
  const IoError changed(IoErrorKind::PermissionDenied, "Recovery audio changed.");
  if (!S_ISREG(status->st_mode)) return std::unexpected(changed);
  auto file = pfs::open_no_follow_at(dir, checked->name, O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected(file.error());
  auto opened = pfs::stat_of(file->get());
  if (!opened) return std::unexpected(opened.error());
  if (!S_ISREG(opened->st_mode) || !pfs::same_identity(*opened, *status) ||
      !pfs::open_file_identity_matches(file->get(), checked->file.get()))
    return std::unexpected(changed);
  if (static_cast<std::uint64_t>(opened->st_size) > recovery_preview_limit)
    return std::unexpected(IoError(IoErrorKind::Other,
                                   "This recording is too large for inline playback. Its audio is still saved for recovery."));
  std::string bytes(recovery_preview_limit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = pfs::read_at(file->get(), bytes.data() + got, bytes.size() - got, got);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  if (got > recovery_preview_limit)
    return std::unexpected(IoError(IoErrorKind::Other, "Recovery audio grew beyond the playback limit."));
  bytes.resize(got);
  auto header = parse_wav_header(bytes);
  if (!header) return std::unexpected(IoError(IoErrorKind::Other, header.error()));
  if (header->channels != 1 || header->sample_rate != sample_rate)
    return std::unexpected(IoError(IoErrorKind::InvalidData, "Recovery audio is not16 kHz mono WAV."));
  return bytes;
}

std::expected<std::string, IoError> read_recovery_audio_preview(const fs::path& path) {
  return read_recovery_audio_preview_in(path, recovery_folder());
}

std::expected<void, IoError> retire_recovery_audio_in(const fs::path& path, const fs::path& folder) {
  struct stat st{};
  if (path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &st) != 0) return {};
  auto checked = check_recording(path, folder);
  if (!checked) return std::unexpected(checked.error());
  return remove_checked(checked->folder, checked->name, checked->file);
}

std::expected<void, IoError> retire_recovery_audio(const fs::path& path) {
  return retire_recovery_audio_in(path, recovery_folder());
}

std::expected<std::vector<fs::path>, IoError> orphaned_recovery_audio_in(const fs::path& folder,
                                                                         const fs::path& history) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return std::vector<fs::path>{};
  auto bound = ensure_private_recovery_folder(folder);
  if (!bound) return std::unexpected(bound.error());
  auto records = load_history(history, history_limit);
  if (!records) {
    spdlog::warn("dictation history {} unreadable during the recovery scan: {}", history.string(),
                 records.error().text());
    records = std::vector<DictationMemoryRecord>{};
  }
  const RecoveryPathSet referenced = canonical_recovery_audio_paths(*records);
  std::error_code ec;
  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));

  // Listed through a duplicate of the bound folder's handle, so the scan reads the very
  // folder that was made private.
  const int listing = ::openat(bound->current(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return std::unexpected(IoError::last_os_error());
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing));
  if (!dir) {
    ::close(listing);
    return std::unexpected(IoError::last_os_error());
  }
  std::vector<fs::path> orphans;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(IoError::last_os_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto status = pfs::stat_at(bound->current(), name);
    if (!status) return std::unexpected(status.error());
    const std::size_t dot = name.rfind('.');
    if (!S_ISREG(status->st_mode) || dot == 0 || dot == std::string_view::npos || name.substr(dot + 1) != "wav")
      continue;
    auto file = pfs::open_regular_file_at(bound->current(), name);
    if (!file) return std::unexpected(file.error());
    if (::fchmod(file->get(), 0600) != 0) return std::unexpected(IoError::last_os_error());
    const fs::path canonical = pfs::join_name(canonical_folder, name);
    if (!referenced.contains(canonical)) orphans.push_back(canonical);
  }
  std::sort(orphans.begin(), orphans.end());
  return orphans;
}

std::expected<std::vector<fs::path>, IoError> orphaned_recovery_audio() {
  return orphaned_recovery_audio_in(recovery_folder(), history_path());
}

}  // namespace dictation_memory
}  // namespace orvane::dictation
