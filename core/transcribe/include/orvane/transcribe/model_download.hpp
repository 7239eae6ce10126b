// The one downloader of model files, for every caller (the verified installer, the
// command line's setup, the desktop): under the models folder's lock, into a temporary
// sibling created owner-only, bounded by the declared and the published length, with a
// stall limit and redirects only to web addresses, and checked against its digest
// before the rename that gives it its final name. The final name never holds a partial
// or wrong file, and a failed download leaves nothing behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/transcribe/speech_models.hpp"

namespace orvane::transcribe::speech_models {

struct DownloadLimits {
  std::chrono::seconds connect{30};
  // From the request going out to the end of the response head.
  std::chrono::seconds response_head{60};
  // A transfer slower than this many bytes per second for `stall` seconds ends.
  long low_speed_bytes = 1024;
  std::chrono::seconds stall{60};
  // The whole transfer; none: no limit.
  std::optional<std::chrono::seconds> total;
  // Only https, for the address and every redirect (a pinned source never falls back to
  // plain http); otherwise http and https.
  bool https_only = false;
  // Certificates to trust instead of the system's (tests serve a certificate of their own).
  std::optional<std::filesystem::path> ca_file;
  // Redirects followed at most; one more is a failure.
  long max_redirects = 10;
  // When set, the downloader follows redirects itself and asks first about every address
  // it is sent to (absolute, as it would be requested); a hop it refuses, or one past
  // `max_redirects`, is the answer itself, so the download fails on its 3xx status.
  std::function<bool(std::string_view url)> allow_redirect;
};

// Without a usable content-length the limit is 8 GiB.
inline constexpr std::uint64_t download_cap = 8ull << 30;

// `content-length` as a byte count: visible ASCII or tabs, decimal, one leading "+"
// allowed; anything else (a lone sign, other characters, overflow) is no declaration.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Both kinds the published model tables give.
enum class DigestKind : std::uint8_t { Sha1, Sha256 };

// "SHA-1", "SHA-256".
std::string_view digest_name(DigestKind kind);

struct Digest {
  DigestKind kind = DigestKind::Sha256;
  std::string hex;  // lower case
};

// Lower-case hex digest of a file's bytes; the file is opened without following links.
std::expected<std::string, IoError> file_digest(const std::filesystem::path& path, DigestKind kind);

struct DownloadError {
  struct LockOpen { std::filesystem::path path; IoError error; };
  struct LockWait { std::filesystem::path path; IoError error; };
  struct ClientUnavailable {};
  struct Transfer {
    std::string client_text;  // the HTTP client's own text
    bool body_started = false;  // the status had arrived: the body broke off
  };
  struct NoResponse { std::chrono::seconds limit; };
  struct Status { std::uint16_t status = 0; };  // an answer outside 200-299
  struct DeclaredOverrun { std::string url; std::uint64_t declared = 0; };
  struct LongerThanPublished { std::uint64_t size = 0; };
  struct Short { std::uint64_t received = 0; std::uint64_t size = 0; };
  struct Temporary {
    IoError error;  // creating or writing the temporary
    bool writing = false;  // it existed: a write failed
  };
  struct SizeUnsupported { std::uint64_t declared = 0; };  // outside the accepted range
  struct Page { std::string content_type; };  // an answer that names a page, not file bytes
  struct Finish { IoError error; };  // flushing, reading back or closing it once the body ended
  struct DigestMismatch {
    std::string url;
    DigestKind kind = DigestKind::Sha256;
    std::string expected;
    std::string received;
  };
  struct Rename { IoError error; };
  struct Destination { std::string text; };  // the final name could not be checked
  using Variant = std::variant<LockOpen, LockWait, ClientUnavailable, Transfer, NoResponse, Status, DeclaredOverrun,
                               LongerThanPublished, Short, Temporary, Finish, DigestMismatch, Rename, SizeUnsupported,
                               Page, Destination>;

  template <orvane::detail::AlternativeOf<Variant> A>
  DownloadError(A alt) : value(std::move(alt)) {}
  // The installer's texts: operating-system errors as their bare description.
  std::string text() const;
  const IoError* cause() const;
  // Whether the failure came once the body had ended.
  bool after_body() const;

  Variant value;
};

// Removes the temporaries a killed download left in `dir`; for a caller that holds a
// lock of its own there.
void remove_leftover_temporaries(const std::filesystem::path& dir);

// The install lock of one models folder (`.orvane-model-setup.lock`, owner-only, never
// removed), held by every process that writes model files there; a second holder
// waits. Taking it removes the temporaries a killed download left behind: under the
// lock nobody else is writing one.
class ModelsLock {
 public:
  static std::expected<ModelsLock, DownloadError> acquire(const std::filesystem::path& models_dir);

  ModelsLock(ModelsLock&& other) noexcept;
  ModelsLock& operator=(ModelsLock&&) = delete;
  ModelsLock(const ModelsLock&) = delete;
  ~ModelsLock();

  const std::filesystem::path& dir() const { return dir_; }

 private:
  ModelsLock(int fd, std::filesystem::path dir) : fd_(fd), dir_(std::move(dir)) {}
  int fd_ = -1;
  std::filesystem::path dir_;
};

// Both bounds included.
struct SizeRange {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

struct ModelDownload {
  std::string url;
  std::string file_name;                    // in the lock's folder
  std::optional<std::uint64_t> size_bytes;  // the published length, exact
  std::optional<Digest> digest;             // checked before the final name
  DownloadLimits limits;
  // A source that publishes no length: a declared length outside the range is refused
  // before anything is written, nothing past its top is written, and the body must end
  // inside it and, when a length was declared, at that length.
  std::optional<SizeRange> accepted{};
  // A content type that names a page (printable ASCII beginning "text/" or containing
  // "json", exact case) is refused: a host's error or sign-in page is not a model.
  bool refuse_pages = false;
  // Asked once the body is whole and checked, just before the rename: true when a file
  // now at the final name stands (the download is dropped and the call succeeds); an
  // error (`DownloadError::Destination` with the caller's words) ends the download.
  std::function<std::expected<bool, DownloadError>()> keep_destination{};
};

// Downloads `file_name` into the locked folder, replacing a file of that name only with
// a whole, checked one; its path. `progress` hears (bytes written, total) after each
// block, first with 0; the total is the published length, else the declared one, else 0.
std::expected<std::filesystem::path, DownloadError> download_model(const ModelsLock& lock, const ModelDownload& request,
                                                                   const Progress& progress);

// The same into `dir`, for a caller that serialises its writers there with a lock of
// its own.
std::expected<std::filesystem::path, DownloadError> download_into(const std::filesystem::path& dir,
                                                                  const ModelDownload& request,
                                                                  const Progress& progress);

}  // namespace orvane::transcribe::speech_models
