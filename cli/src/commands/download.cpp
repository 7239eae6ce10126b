#include "commands/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>
#include <memory>
#include <vector>

#include "app/output.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t buffer_bytes = 65'536;
constexpr double mib = 1'048'576.0;
constexpr auto progress_every = std::chrono::milliseconds(500);

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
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

// One transfer's state, shared with curl's callbacks.
struct Transfer {
  int fd = -1;
  std::string url;
  std::uint64_t limit = download_cap;
  std::optional<std::uint64_t> declared;
  std::uint64_t total = 0;
  bool overran = false;
  int write_errno = 0;
  bool head_done = false;
  bool head_timed_out = false;
  std::chrono::seconds head_limit{60};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_progress = started;
  std::vector<char> pending;  // the 64 KiB copy buffer
  curl_slist* headers = nullptr;
  ~Transfer() { curl_slist_free_all(headers); }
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

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect): its own headers count.
    t.declared.reset();
    t.head_done = false;
  } else if (starts_with_nocase(line, "content-length:")) {
    t.declared = parse_content_length(trimmed(line.substr(15)));
  } else if (trimmed(line).empty()) {
    t.head_done = true;
  }
  return size * count;
}

void show_progress(Transfer& t) {
  const auto now = std::chrono::steady_clock::now();
  if (now - t.last_progress <= progress_every) return;
  t.last_progress = now;
  if (t.declared && *t.declared > 0)
    err(fmt::format("\r  {:.0f} / {:.0f} MB ({:.0f}%)", t.total / mib, *t.declared / mib,
                    static_cast<double>(t.total) / static_cast<double>(*t.declared) * 100.0));
  else
    err(fmt::format("\r  {:.0f} MB downloaded", t.total / mib));
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  if (t.total == 0 && t.declared) t.limit = std::min(*t.declared, download_cap);
  // Copied through the fixed buffer, so memory stays bounded whatever curl hands over.
  while (bytes > 0) {
    const std::size_t chunk = std::min(bytes, t.pending.size());
    t.total += chunk;
    if (t.total > t.limit) {
      t.overran = true;
      return 0;
    }
    std::copy_n(data, chunk, t.pending.data());
    if (int e = write_all(t.fd, t.pending.data(), chunk); e != 0) {
      t.write_errno = e;
      return 0;
    }
    data += chunk;
    bytes -= chunk;
    show_progress(t);
  }
  return size * count;
}

int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.head_done && std::chrono::steady_clock::now() - t.started > t.head_limit) {
    t.head_timed_out = true;
    return 1;
  }
  return 0;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

CliError failed(std::string_view why) {
  return CliError(fmt::format("download failed: {}. Check your internet connection.", why));
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

void configure(CURL* curl, Transfer& t, const DownloadLimits& limits) {
  curl_easy_setopt(curl, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // A redirect may lead only to another web address, never to a file or another scheme.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  // The body is read to its real end, so a server sending more than it declared is
  // caught rather than cut off at the declared length and saved as if whole. An HTTP/1.1
  // server is asked to close after the response, so that end comes at once (HTTP/2
  // streams end by themselves, and curl leaves this header out there).
  curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  t.headers = curl_slist_append(nullptr, "Connection: close");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, t.headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_tick);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
}

}  // namespace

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

fs::path partial_path(const fs::path& destination) {
  fs::path side = destination;
  side.replace_extension("partial");
  return side;
}

CliResult<std::string> file_sha1(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(CliError::from_io(IoError::last_os_error()));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
  std::vector<char> block(buffer_bytes);
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(CliError::from_io(IoError::last_os_error()));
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

CliResult<> download_model_file(const std::string& url, const fs::path& destination,
                                const std::optional<std::string>& sha1, const DownloadLimits& limits) {
  err(fmt::format("  From: {}\n  To:   {}\n", url, destination.string()));
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::unexpected(failed("could not start the HTTP client"));
  const fs::path side = partial_path(destination);
  Fd fd(::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(CliError::from_io(IoError::last_os_error()));
  Transfer t;
  t.fd = fd.get();
  t.url = url;
  t.head_limit = limits.response_head;
  t.pending.assign(buffer_bytes, '\0');
  configure(curl.get(), t, limits);
  const CURLcode code = curl_easy_perform(curl.get());
  if (t.overran) {
    fd.close();
    remove_quietly(side);
    return std::unexpected(CliError(fmt::format(
        "download aborted: {} sent more than the {} bytes it declared. Nothing was saved.", url, t.limit)));
  }
  if (t.write_errno != 0) return std::unexpected(CliError::from_io(IoError::from_errno(t.write_errno)));
  if (code != CURLE_OK) {
    fd.close();
    remove_quietly(side);
    if (t.head_timed_out)
      return std::unexpected(failed(fmt::format("no response within {} seconds", limits.response_head.count())));
    return std::unexpected(failed(curl_easy_strerror(code)));
  }
  err("\n");
  if (fd.close() != 0) return std::unexpected(CliError::from_io(IoError::last_os_error()));
  if (sha1) {
    auto digest = file_sha1(side);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest != *sha1) {
      remove_quietly(side);
      return std::unexpected(CliError(fmt::format(
          "downloaded file from {} does not match its published SHA-1 ({} expected, {} received); it was removed.",
          url, *sha1, *digest)));
    }
  }
  std::error_code ec;
  fs::rename(side, destination, ec);
  if (ec) {
    remove_quietly(side);
    return std::unexpected(CliError(fmt::format("failed to save model: {}", IoError::from_error_code(ec).text())));
  }
  const auto size = fs::file_size(destination, ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  err(fmt::format("  Done! Saved ({:.1f} MB)\n", size / mib));
  return {};
}

}  // namespace orvane::cli
