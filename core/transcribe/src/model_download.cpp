// The model downloader: the request to the HTTP client, the models folder's lock, the
// temporary, the bounded copy and the digest check before the rename.
#include "orvane/transcribe/model_download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/http/client.hpp"
#include "orvane/http/url.hpp"

namespace orvane::transcribe::speech_models {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t copy_block = 262'144;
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

const EVP_MD* digest_of(DigestKind kind) { return kind == DigestKind::Sha1 ? EVP_sha1() : EVP_sha256(); }

// A digest taken as the bytes pass.
class Hasher {
 public:
  explicit Hasher(DigestKind kind) : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), digest_of(kind), nullptr);
  }
  void add(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    return base::text::lower_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// The digest of what `fd` holds from its start.
std::expected<std::string, IoError> fd_digest(int fd, DigestKind kind) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(IoError::last_os_error());
  Hasher hasher(kind);
  std::vector<char> block(copy_block);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) break;
    hasher.add(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  return hasher.hex();
}

bool is_temp_name(std::string_view name) {
  if (name.size() != temp_prefix.size() + temp_random || !name.starts_with(temp_prefix)) return false;
  return std::ranges::all_of(name.substr(temp_prefix.size()),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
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

// The request every download makes: redirects only to web addresses, and the body read
// to its real end, so a server sending more than it declared is caught rather than cut
// off at the declared length and saved as if whole. An error status is read here, not
// by the client, so the failure can name it.
http::Request http_request(const std::string& url, const DownloadLimits& limits) {
  http::Request request{url};
  request.https_only = limits.https_only;
  request.ca_file = limits.ca_file;
  request.read_to_close = true;
  // The environment's proxy applies to every download, as it always has.
  request.loopback_direct = false;
  return request;
}

http::Limits http_limits(const DownloadLimits& limits) {
  // The size is the copy's to bound: it knows the published and the declared length.
  http::Limits out(limits.total ? std::chrono::milliseconds(*limits.total) : std::chrono::milliseconds(0),
                   std::nullopt);
  out.connect = limits.connect;
  out.response_head = limits.response_head;
  out.low_speed = http::Limits::LowSpeed{limits.low_speed_bytes, limits.stall};
  // A caller that asks about every hop follows them itself.
  out.redirects = {!limits.allow_redirect, limits.max_redirects};
  return out;
}

DownloadError from_http(const http::HttpError& error) {
  if (std::holds_alternative<http::HttpError::NoClient>(error.value)) return DownloadError::ClientUnavailable{};
  if (const auto* none = std::get_if<http::HttpError::NoResponse>(&error.value))
    return DownloadError::NoResponse{none->limit};
  if (const auto* transfer = std::get_if<http::HttpError::Transfer>(&error.value))
    return DownloadError::Transfer{transfer->client_text};
  return DownloadError::Transfer{error.text()};
}

// The last content-length of the response, as a byte count.
std::optional<std::uint64_t> declared_of(const http::Response& head) {
  std::optional<std::uint64_t> declared{};
  for (const auto& [name, value] : head.headers)
    if (base::text::equals_ignore_ascii_case(name, "content-length")) declared = parse_content_length(value);
  return declared;
}

bool successful(std::uint16_t status) { return status >= 200 && status <= 299; }

bool redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address a redirect answer sends the download to, when the caller allows it and
// fewer than `max_redirects` hops were followed; none: the answer stands.
std::optional<std::string> next_hop(const http::Response& answer, const std::string& url, long hops,
                                    const DownloadLimits& limits) {
  if (!redirect_status(answer.status) || hops >= limits.max_redirects) return std::nullopt;
  const auto location = answer.header("location");
  if (!location) return std::nullopt;
  auto next = http::resolve_url(url, *location);
  if (!next || !limits.allow_redirect(*next)) return std::nullopt;
  return next;
}

// "text/..." or anything naming JSON, for a type the server wrote in printable ASCII.
bool names_page(std::string_view type) {
  if (!std::ranges::all_of(type, [](char c) { return c >= 0x20 && c <= 0x7e; })) return false;
  return type.starts_with("text/") || type.find("json") != std::string_view::npos;
}

// Copies the body into `fd` as it arrives; nothing past the published or the declared
// length (8 GiB without one) is ever written. The digest is taken of the bytes as they
// are written, so the file is not read back: it is owner-only in an owner-only folder
// until the rename.
struct BodyCopy {
  int fd = -1;
  const ModelDownload* request = nullptr;
  const Progress* progress = nullptr;
  std::optional<Hasher> hasher{};
  bool started = false;
  std::uint64_t total = 0;
  std::uint64_t limit = download_cap;
  std::optional<std::uint64_t> declared{};
  std::optional<DownloadError> failure{};

  void start() {
    started = true;
    if (*progress) (*progress)(0, request->size_bytes.value_or(0));
  }

  bool take(std::string_view data, const http::Response& head) {
    if (!started) {
      // A redirect the downloader follows itself: its body is nobody's.
      if (request->limits.allow_redirect && redirect_status(head.status)) return false;
      // An error page is never written, and tells no progress.
      if (!successful(head.status)) return stop(DownloadError::Status{head.status});
      if (auto refused = check_head(head)) return stop(std::move(*refused));
      start();
    }
    total += data.size();
    if (request->size_bytes && total > *request->size_bytes)
      return stop(DownloadError::LongerThanPublished{*request->size_bytes});
    if (total > limit) return stop(DownloadError::DeclaredOverrun{request->url, limit});
    if (auto written = write_all(fd, data.data(), data.size()); !written)
      return stop(DownloadError::Temporary{written.error(), true});
    if (hasher) hasher->add(data);
    if (*progress) (*progress)(total, request->size_bytes ? *request->size_bytes : declared.value_or(0));
    return true;
  }

  bool stop(DownloadError error) {
    failure = std::move(error);
    return false;
  }

  // The answer's head against the request's rules, before any byte is written. Only
  // the last response of a redirect chain has a body: its declaration counts.
  std::optional<DownloadError> check_head(const http::Response& head) {
    declared = declared_of(head);
    if (declared) limit = std::min(*declared, download_cap);
    if (const auto& range = request->accepted) {
      if (declared && (*declared < range->min || *declared > range->max))
        return DownloadError::SizeUnsupported{*declared};
      limit = std::min(limit, range->max);
    }
    if (request->refuse_pages)
      if (const auto type = head.header("content-type"); type && names_page(*type))
        return DownloadError::Page{std::string(*type)};
    return std::nullopt;
  }
};

struct Copied {
  std::uint64_t total = 0;
  std::optional<std::string> digest{};
};

// The count copied and, when one was asked for, its digest.
std::expected<Copied, DownloadError> copy_body(int fd, const ModelDownload& request, const Progress& progress) {
  BodyCopy copy{fd, &request, &progress};
  if (request.digest) copy.hasher.emplace(request.digest->kind);
  http::Sink sink;
  sink.on_data = [&copy](std::string_view data, const http::Response& head) { return copy.take(data, head); };
  std::string url = request.url;
  std::expected<http::Response, http::HttpError> answer;
  for (long hops = 0;; ++hops) {
    answer = http::send_to(http_request(url, request.limits), http_limits(request.limits), sink);
    if (!answer || copy.failure || copy.started || !request.limits.allow_redirect) break;
    auto next = next_hop(*answer, url, hops, request.limits);
    if (!next) break;
    url = std::move(*next);
  }
  if (!answer) return std::unexpected(from_http(answer.error()));
  if (copy.failure) return std::unexpected(std::move(*copy.failure));
  if (!copy.started && !successful(answer->status)) return std::unexpected(DownloadError::Status{answer->status});
  if (answer->body_failure) {
    DownloadError broken = from_http(*answer->body_failure);
    if (auto* transfer = std::get_if<DownloadError::Transfer>(&broken.value)) transfer->body_started = true;
    return std::unexpected(std::move(broken));
  }
  if (!copy.started) {
    if (auto refused = copy.check_head(*answer)) return std::unexpected(std::move(*refused));
    copy.start();
  }
  if (const auto& range = request.accepted;
      range && (copy.total < range->min || copy.total > range->max || (copy.declared && copy.total != *copy.declared)))
    return std::unexpected(DownloadError::Short{copy.total, copy.declared.value_or(range->min)});
  return Copied{copy.total, copy.hasher ? std::optional(copy.hasher->hex()) : std::nullopt};
}

// Once the body ended: whole, durable and the published bytes, then under its name.
std::expected<void, DownloadError> finish(Fd& fd, const Copied& copied, const fs::path& temp, const fs::path& dest,
                                          const ModelDownload& request) {
  if (request.size_bytes && copied.total != *request.size_bytes)
    return std::unexpected(DownloadError::Short{copied.total, *request.size_bytes});
  if (request.digest && copied.digest != request.digest->hex)
    return std::unexpected(DownloadError::DigestMismatch{request.url, request.digest->kind, request.digest->hex,
                                                         copied.digest.value_or("")});
  if (::fsync(fd.get()) != 0) return std::unexpected(DownloadError::Finish{IoError::last_os_error()});
  if (fd.close() != 0) return std::unexpected(DownloadError::Finish{IoError::last_os_error()});
  if (request.keep_destination) {
    auto keep = request.keep_destination();
    if (!keep) return std::unexpected(std::move(keep.error()));
    if (*keep) {
      ::unlink(temp.c_str());
      return {};
    }
  }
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

void remove_leftover_temporaries(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!is_temp_name(name) || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    ::unlink(entry.path().c_str());
  }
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
          [](const Status& e) { return fmt::format("the server answered {}", http::status_text(e.status)); },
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
          [](const SizeUnsupported& e) {
            return fmt::format("the server declared {} bytes, outside the accepted size", e.declared);
          },
          [](const Page& e) { return fmt::format("the server sent a page ({}), not the file", e.content_type); },
          [](const Destination& e) { return e.text; },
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
         std::holds_alternative<DigestMismatch>(value) || std::holds_alternative<Rename>(value) ||
         std::holds_alternative<Destination>(value);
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
    auto copied = copy_body(fd.get(), request, progress);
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
