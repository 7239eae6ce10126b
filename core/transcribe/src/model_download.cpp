// The model downloader: the HTTP stream, the models folder's lock, the temporary, the
// bounded copy and the digest check before the rename.
#include "orvane/transcribe/model_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/file_lock.hpp"

namespace orvane::transcribe::speech_models {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t copy_block = 262'144;
constexpr std::size_t buffered_limit = 1 << 20;
constexpr long max_redirects = 10;
constexpr std::string_view lock_name = ".orvane-model-setup.lock";
constexpr std::string_view temp_prefix = ".tmp";
constexpr std::size_t temp_random = 6;

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

// The installer's texts name an operating-system error by its description alone.
std::string os_text(const IoError& error) {
  return error.os_code() != 0 ? std::string(std::strerror(error.os_code())) : error.text();
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The transfer runs on a multi handle, turned by the reader, so the body is pulled
// through a bounded buffer: past 1 MiB unread the transfer pauses.
class CurlStream final : public HttpStream {
 public:
  CurlStream(CURL* easy, const DownloadLimits& limits) : easy_(easy), head_limit_(limits.response_head) {}
  ~CurlStream() override {
    if (multi_) {
      curl_multi_remove_handle(multi_, easy_);
      curl_multi_cleanup(multi_);
    }
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  CurlStream(const CurlStream&) = delete;
  CurlStream& operator=(const CurlStream&) = delete;

  void configure(const std::string& url, const DownloadLimits& limits) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, max_redirects);
    // A redirect may lead only to another web address, never to a file or another scheme.
    const char* protocols = limits.https_only ? "https" : "http,https";
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (limits.ca_file) curl_easy_setopt(easy_, CURLOPT_CAINFO, limits.ca_file->c_str());
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    if (limits.total) curl_easy_setopt(easy_, CURLOPT_TIMEOUT, static_cast<long>(limits.total->count()));
    // The body is read to its real end, so a server sending more than it declared is
    // caught rather than cut off at the declared length and saved as if whole. An HTTP/1.1
    // server is asked to close after the response, so that end comes at once (HTTP/2
    // streams end by themselves, and curl leaves this header out there).
    curl_easy_setopt(easy_, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    headers_ = curl_slist_append(nullptr, "Connection: close");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlStream::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlStream::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlStream::on_progress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  }

  // Runs the transfer until a response head arrived or it failed, so a request that
  // cannot be made fails in http_fetch.
  std::expected<void, DownloadError> start() {
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return std::unexpected(DownloadError::ClientUnavailable{});
    curl_multi_add_handle(multi_, easy_);
    started_ = std::chrono::steady_clock::now();
    while (!head_done_ && !done_)
      if (auto turned = turn(); !turned) return turned;
    if (done_ && result_ != CURLE_OK) return std::unexpected(failure());
    return {};
  }

  std::expected<std::size_t, DownloadError> read(std::span<char> buffer) override {
    while (pending_.size() == taken_ && !done_) {
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
      }
      if (auto turned = turn(); !turned) return std::unexpected(turned.error());
    }
    if (pending_.size() == taken_) {
      if (result_ != CURLE_OK) return std::unexpected(failure());
      return 0;
    }
    const std::size_t n = std::min(buffer.size(), pending_.size() - taken_);
    std::memcpy(buffer.data(), pending_.data() + taken_, n);
    taken_ += n;
    if (taken_ == pending_.size()) pending_.clear(), taken_ = 0;
    return n;
  }

  std::optional<std::uint64_t> declared_length() const override { return declared_; }

 private:
  std::expected<void, DownloadError> turn() {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK)
      return std::unexpected(DownloadError::Transfer{"curl multi failure"});
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued))
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    if (!done_ && (pending_.size() == taken_ || !head_done_)) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    return {};
  }

  DownloadError failure() const {
    if (head_timed_out_) return DownloadError::NoResponse{head_limit_};
    return DownloadError::Transfer{curl_easy_strerror(result_)};
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<CurlStream*>(self_ptr);
    if (self->pending_.size() - self->taken_ > buffered_limit) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending_.append(data, size * n);
    return size * n;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<CurlStream*>(self_ptr);
    const std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new response (after a redirect): its own headers count.
      self->declared_.reset();
    } else if (starts_with_nocase(line, "content-length:")) {
      self->declared_ = parse_content_length(trimmed(line.substr(15)));
    } else if (trimmed(line).empty()) {
      self->head_done_ = true;
    }
    return size * n;
  }

  // The first head must arrive within its limit of the request going out (connecting
  // has its own limit).
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<CurlStream*>(self_ptr);
    if (self->head_done_) return 0;
    curl_off_t sent_us = 0;
    if (curl_easy_getinfo(self->easy_, CURLINFO_PRETRANSFER_TIME_T, &sent_us) != CURLE_OK || sent_us <= 0) return 0;
    const auto since_start = std::chrono::steady_clock::now() - self->started_;
    if (since_start < std::chrono::microseconds(sent_us) + self->head_limit_) return 0;
    self->head_timed_out_ = true;
    return 1;
  }

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::chrono::seconds head_limit_;
  std::string pending_;
  std::size_t taken_ = 0;
  std::optional<std::uint64_t> declared_;
  bool paused_ = false;
  bool head_done_ = false;
  bool head_timed_out_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::chrono::steady_clock::time_point started_;
};

const EVP_MD* digest_of(DigestKind kind) { return kind == DigestKind::Sha1 ? EVP_sha1() : EVP_sha256(); }

// The digest of what `fd` holds from its start.
std::expected<std::string, IoError> fd_digest(int fd, DigestKind kind) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(IoError::last_os_error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), digest_of(kind), nullptr);
  std::vector<char> block(copy_block);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

bool is_temp_name(std::string_view name) {
  if (name.size() != temp_prefix.size() + temp_random || !name.starts_with(temp_prefix)) return false;
  return std::ranges::all_of(name.substr(temp_prefix.size()),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

void remove_leftover_temporaries(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!is_temp_name(name) || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    ::unlink(entry.path().c_str());
  }
}

// A new temporary in `dir` (".tmp" and six random letters or digits), created
// exclusively and owner-only; a name that exists is never reused.
std::expected<std::pair<int, fs::path>, IoError> create_temporary(const fs::path& dir) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char random[temp_random];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
      return std::unexpected(IoError::last_os_error());
    std::string name(temp_prefix);
    for (unsigned char r : random) name += alphabet[r % (sizeof alphabet - 1)];
    const fs::path path = dir / name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return std::pair{fd, path};
    if (errno != EEXIST) return std::unexpected(IoError::last_os_error());
  }
  return std::unexpected(IoError(IoErrorKind::AlreadyExists, "could not create a temporary download file"));
}

std::expected<void, IoError> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) return std::unexpected(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies the body into `fd` through one fixed buffer; nothing past the published or
// the declared length (8 GiB without one) is ever written. The count copied.
std::expected<std::uint64_t, DownloadError> copy_body(HttpStream& stream, int fd, const ModelDownload& request,
                                                      const Progress& progress) {
  std::vector<char> buffer(copy_block, '\0');
  if (progress) progress(0, request.size_bytes.value_or(0));
  std::uint64_t total = 0;
  std::uint64_t limit = download_cap;
  std::optional<std::uint64_t> declared;
  for (;;) {
    auto got = stream.read(buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return total;
    if (total == 0) {
      // Only the last response of a redirect chain has a body: its declaration counts.
      declared = stream.declared_length();
      if (declared) limit = std::min(*declared, download_cap);
    }
    total += *got;
    if (request.size_bytes && total > *request.size_bytes)
      return std::unexpected(DownloadError::LongerThanPublished{*request.size_bytes});
    if (total > limit) return std::unexpected(DownloadError::DeclaredOverrun{request.url, limit});
    if (auto written = write_all(fd, buffer.data(), *got); !written)
      return std::unexpected(DownloadError::Temporary{written.error()});
    if (progress) progress(total, request.size_bytes ? *request.size_bytes : declared.value_or(0));
  }
}

// Once the body ended: whole, durable and the published bytes, then under its name.
std::expected<void, DownloadError> finish(Fd& fd, std::uint64_t copied, const fs::path& temp, const fs::path& dest,
                                          const ModelDownload& request) {
  if (request.size_bytes && copied != *request.size_bytes)
    return std::unexpected(DownloadError::Short{copied, *request.size_bytes});
  if (::fsync(fd.get()) != 0) return std::unexpected(DownloadError::Finish{IoError::last_os_error()});
  if (request.digest) {
    auto digest = fd_digest(fd.get(), request.digest->kind);
    if (!digest) return std::unexpected(DownloadError::Finish{digest.error()});
    if (*digest != request.digest->hex)
      return std::unexpected(
          DownloadError::DigestMismatch{request.url, request.digest->kind, request.digest->hex, *digest});
  }
  if (fd.close() != 0) return std::unexpected(DownloadError::Finish{IoError::last_os_error()});
  if (::rename(temp.c_str(), dest.c_str()) != 0)
    return std::unexpected(DownloadError::Rename{IoError::last_os_error()});
  if (Fd dir(::open(dest.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
    ::fsync(dir.get());
  return {};
}

}  // namespace

std::string_view digest_name(DigestKind kind) { return kind == DigestKind::Sha1 ? "SHA-1" : "SHA-256"; }

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value)
    if (!(c == '\t' || (c >= 0x21 && c <= 0x7e))) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::expected<std::string, IoError> file_digest(const fs::path& path, DigestKind kind) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
  return fd_digest(fd.get(), kind);
}

std::string DownloadError::text() const {
  return std::visit(
      overloaded{
          [](const LockOpen& e) { return os_text(e.error); },
          [](const LockWait& e) { return os_text(e.error); },
          [](const ClientUnavailable&) { return std::string("could not start the HTTP client"); },
          [](const Transfer& e) { return e.client_text; },
          [](const NoResponse& e) {
            return fmt::format("the server sent no response within {} seconds", e.limit.count());
          },
          [](const DeclaredOverrun& e) {
            return fmt::format("download aborted: {} sent more than the {} bytes it declared. Nothing was saved.",
                               e.url, e.declared);
          },
          [](const LongerThanPublished& e) {
            return fmt::format("the download is larger than the published {} bytes", e.size);
          },
          [](const Short& e) {
            return fmt::format("the download stopped at {} of {} MB", e.received / 1048576, e.size / 1048576);
          },
          [](const Temporary& e) { return os_text(e.error); },
          [](const Finish& e) { return os_text(e.error); },
          [](const DigestMismatch&) {
            return std::string("the downloaded file does not match the published checksum");
          },
          [](const Rename& e) { return fmt::format("failed to persist temporary file: {}", os_text(e.error)); },
      },
      value);
}

const IoError* DownloadError::cause() const {
  return std::visit(
      [](const auto& alt) -> const IoError* {
        if constexpr (requires { alt.error; })
          return &alt.error;
        else
          return nullptr;
      },
      value);
}

bool DownloadError::after_body() const {
  return std::holds_alternative<Short>(value) || std::holds_alternative<Finish>(value) ||
         std::holds_alternative<DigestMismatch>(value) || std::holds_alternative<Rename>(value);
}

std::expected<ModelsLock, DownloadError> ModelsLock::acquire(const fs::path& models_dir) {
  const fs::path path = models_dir / lock_name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(DownloadError::LockOpen{path, IoError::last_os_error()});
  if (auto locked = base::util::lock_within(fd, base::util::LockKind::exclusive, std::nullopt, path.string()); !locked) {
    ::close(fd);
    return std::unexpected(DownloadError::LockWait{path, locked.error()});
  }
  remove_leftover_temporaries(models_dir);
  return ModelsLock(fd, models_dir);
}

ModelsLock::ModelsLock(ModelsLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), dir_(std::move(other.dir_)) {}

ModelsLock::~ModelsLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::unique_ptr<HttpStream>, DownloadError> http_fetch(const std::string& url,
                                                                     const DownloadLimits& limits) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return std::unexpected(DownloadError::ClientUnavailable{});
  auto stream = std::make_unique<CurlStream>(easy, limits);
  stream->configure(url, limits);
  if (auto started = stream->start(); !started) return std::unexpected(std::move(started.error()));
  return std::unique_ptr<HttpStream>(std::move(stream));
}

std::expected<fs::path, DownloadError> download_model(const ModelsLock& lock, const ModelDownload& request,
                                                      const Progress& progress) {
  return download_into(lock.dir(), request, progress);
}

std::expected<fs::path, DownloadError> download_into(const fs::path& dir, const ModelDownload& request,
                                                     const Progress& progress) {
  auto temp = create_temporary(dir);
  if (!temp) return std::unexpected(DownloadError::Temporary{temp.error()});
  Fd fd(temp->first);
  const fs::path dest = dir / request.file_name;
  auto fetched = [&]() -> std::expected<void, DownloadError> {
    auto stream = http_fetch(request.url, request.limits);
    if (!stream) return std::unexpected(std::move(stream.error()));
    auto copied = copy_body(**stream, fd.get(), request, progress);
    if (!copied) return std::unexpected(std::move(copied.error()));
    return finish(fd, *copied, temp->second, dest, request);
  }();
  if (!fetched) {
    fd.close();
    ::unlink(temp->second.c_str());
    return std::unexpected(std::move(fetched.error()));
  }
  return dest;
}

}  // namespace orvane::transcribe::speech_models
