// Installing a pinned model file. A model appears under its name only by the rename
// of a temporary that passed the size and SHA-256 test, so no reader ever sees half a
// model; installs of every process exclude each other through one lock file.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/speech_models.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::speech_models {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t copy_block = 262'144;
constexpr std::uint64_t report_every = 1'048'576;
constexpr int attempts = 3;
constexpr std::string_view lock_name = ".orvane-model-setup.lock";
constexpr std::string_view temp_prefix = ".tmp";
constexpr std::size_t temp_random = 6;
constexpr std::size_t buffered_limit = 1 << 20;
constexpr long connect_secs = 15;
constexpr long head_secs = 30;
constexpr long total_secs = 1800;

std::string os_error() { return std::strerror(errno); }

class CurlStream final : public HttpStream {
 public:
  explicit CurlStream(const std::string& url) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, connect_secs);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT, total_secs);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlStream::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlStream::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlStream::on_progress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_multi_add_handle(multi_, easy_);
    started_ = std::chrono::steady_clock::now();
  }
  ~CurlStream() override {
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
  }
  CurlStream(const CurlStream&) = delete;
  CurlStream& operator=(const CurlStream&) = delete;

  // Runs the transfer until the head arrived or it failed, so a request that cannot
  // be made fails in http_fetch, as the caller expects.
  std::expected<void, std::string> start() {
    while (!got_head_ && !done_)
      if (auto turned = turn(); !turned) return turned;
    if (done_ && result_ != CURLE_OK) return std::unexpected(error_text());
    return {};
  }

  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    while (pending_.size() == taken_ && !done_) {
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
      }
      if (auto turned = turn(); !turned) return std::unexpected(turned.error());
    }
    if (pending_.size() == taken_) {
      if (result_ != CURLE_OK) return std::unexpected(error_text());
      return 0;
    }
    const std::size_t n = std::min(buffer.size(), pending_.size() - taken_);
    std::memcpy(buffer.data(), pending_.data() + taken_, n);
    taken_ += n;
    if (taken_ == pending_.size()) pending_.clear(), taken_ = 0;
    return n;
  }

 private:
  std::expected<void, std::string> turn() {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return std::unexpected(std::string("curl multi failure"));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued))
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    if (!done_ && (pending_.size() == taken_ || !got_head_)) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    return {};
  }

  std::string error_text() const {
    if (head_timed_out_) return "the server sent no response within 30 seconds";
    return curl_easy_strerror(result_);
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
  static std::size_t on_header(char*, std::size_t size, std::size_t n, void* self_ptr) {
    static_cast<CurlStream*>(self_ptr)->got_head_ = true;
    return size * n;
  }
  // The head must arrive within 30 s of the request going out (connecting has its own limit).
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<CurlStream*>(self_ptr);
    if (self->got_head_) return 0;
    curl_off_t sent_us = 0;
    if (curl_easy_getinfo(self->easy_, CURLINFO_PRETRANSFER_TIME_T, &sent_us) != CURLE_OK || sent_us <= 0) return 0;
    const auto since_start = std::chrono::steady_clock::now() - self->started_;
    if (since_start < std::chrono::microseconds(sent_us) + std::chrono::seconds(head_secs)) return 0;
    self->head_timed_out_ = true;
    return 1;
  }

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  std::string pending_;
  std::size_t taken_ = 0;
  bool paused_ = false;
  bool got_head_ = false;
  bool head_timed_out_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::chrono::steady_clock::time_point started_;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool is_temp_name(std::string_view name) {
  if (name.size() != temp_prefix.size() + temp_random || !name.starts_with(temp_prefix)) return false;
  return std::ranges::all_of(name.substr(temp_prefix.size()), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Temporaries of a killed install: under the lock no other install is writing one.
void remove_leftover_temporaries(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!is_temp_name(name) || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    ::unlink(entry.path().c_str());
  }
}

std::expected<std::pair<int, fs::path>, std::string> create_temporary(const fs::path& dir) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char random[temp_random];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return std::unexpected(os_error());
    std::string name(temp_prefix);
    for (unsigned char r : random) name += alphabet[r % (sizeof alphabet - 1)];
    const fs::path path = dir / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return std::pair{fd, path};
    if (errno != EEXIST) return std::unexpected(os_error());
  }
  return std::unexpected(std::string("could not create a temporary download file"));
}

std::expected<fs::path, std::string> one_attempt(const fs::path& dir, const fs::path& dest, const PinnedFile& file,
                                                 const Progress& progress, fs::path& temp_path) {
  auto temp = create_temporary(dir);
  if (!temp) return std::unexpected(temp.error());
  Fd fd(temp->first);
  temp_path = temp->second;
  auto stream = http_fetch(file.url);
  if (!stream) return std::unexpected(stream.error());
  auto copied = copy_with_progress(**stream, fd.get(), file.size_bytes, progress);
  if (!copied) return std::unexpected(copied.error());
  if (*copied != file.size_bytes)
    return std::unexpected(fmt::format("the download stopped at {} of {} MB", *copied / 1048576, file.size_bytes / 1048576));
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error());
  auto verified = verify_pinned(temp_path, file);
  if (!verified) return std::unexpected(verified.error());
  if (!*verified) return std::unexpected(std::string("the downloaded file does not match the published checksum"));
  if (::rename(temp_path.c_str(), dest.c_str()) != 0)
    return std::unexpected(fmt::format("failed to persist temporary file: {}", os_error()));
  temp_path.clear();
  if (Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dirfd.get() >= 0) ::fsync(dirfd.get());
  return dest;
}

bool regular_of_exact_size(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec && fs::file_size(path, ec) == size && !ec;
}

}  // namespace

std::expected<std::unique_ptr<HttpStream>, std::string> http_fetch(const std::string& url) {
  auto stream = std::make_unique<CurlStream>(url);
  if (auto started = stream->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<HttpStream>(std::move(stream));
}

std::expected<std::uint64_t, std::string> copy_with_progress(HttpStream& stream, int fd, std::uint64_t expected,
                                                             const Progress& progress) {
  std::vector<char> buffer(copy_block, '\0');
  if (progress) progress(0, expected);
  std::uint64_t total = 0, reported = 0;
  while (total < expected) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(expected - total, copy_block));
    auto got = stream.read(std::span(buffer.data(), want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    for (std::size_t off = 0; off < *got;) {
      const ssize_t w = ::write(fd, buffer.data() + off, *got - off);
      if (w < 0 && errno == EINTR) continue;
      if (w == 0) return std::unexpected(std::string("failed to write whole buffer"));
      if (w < 0) return std::unexpected(os_error());
      off += static_cast<std::size_t>(w);
    }
    total += *got;
    if (total == expected || total - reported >= report_every) {
      if (progress) progress(total, expected);
      reported = total;
    }
  }
  if (total < expected) return total;
  char extra;
  auto more = stream.read(std::span(&extra, 1));
  if (!more) return std::unexpected(more.error());
  if (*more == 1) return std::unexpected(fmt::format("the download is larger than the published {} bytes", expected));
  return total;
}

std::expected<InstallOutcome, std::string> install_pinned_with(const fs::path& dir, const PinnedFile& file,
                                                               const Progress& progress) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  Fd lock(::open((dir / lock_name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (lock.get() < 0) return std::unexpected(os_error());
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(os_error());
  remove_leftover_temporaries(dir);
  const fs::path dest = dir / file.file_name;
  auto present = verify_pinned(dest, file);
  if (!present) return std::unexpected(present.error());
  if (*present) return AlreadyInstalled{dest};
  std::string last_error;
  for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
    fs::path temp;
    auto done = one_attempt(dir, dest, file, progress, temp);
    if (done) return Installed{dest, attempt};
    if (!temp.empty()) ::unlink(temp.c_str());
    last_error = done.error();
    whisper_guard::diag::emit(whisper_guard::diag::Level::Warn, "orvane_core::speech_models",
                              "speech model download attempt failed",
                              {{"model", file.id}, {"attempt", std::to_string(attempt)},
                               {"error", whisper_guard::diag::quoted(last_error)}});
  }
  return std::unexpected(fmt::format("Could not download {} after {} attempts: {}", file.id, attempts, last_error));
}

std::expected<InstallOutcome, std::string> install_pinned_model(const fs::path& dir, const SpeechModelEntry& row,
                                                                const Progress& progress, std::string_view base_url) {
  auto file = PinnedFile::of(row, base_url);
  if (!file) return std::unexpected(file.error());
  return install_pinned_with(dir, *file, progress);
}

std::expected<InstallOutcome, std::string> install_silero_vad(const fs::path& dir, std::string_view base_url) {
  return install_pinned_with(dir, silero_vad(base_url), {});
}

std::optional<SpeechModelEntry> live_model_from_transcription(const Config& config) {
  if (!text::trim_white_space(config.live_transcript.model).empty()) return std::nullopt;
  const std::string_view model = text::trim_white_space(config.transcription.model);
  for (const auto& row : SPEECH_MODELS)
    if (row.id == model && row.live_capable) return row;
  return std::nullopt;
}

std::optional<SpeechModelEntry> live_default_model(const Config& config) {
  if (!text::trim_white_space(config.live_transcript.model).empty() || live_model_from_transcription(config))
    return std::nullopt;
  const auto& large = SPEECH_MODELS[0];
  if (regular_of_exact_size(config.transcription.model_path / large.file_name, *large.size_bytes)) return large;
  return std::nullopt;
}

bool silero_vad_missing(const Config& config) {
  if (config.transcription.vad_model != "silero-v6.2.0") return false;
  std::error_code ec;
  return !fs::is_regular_file(config.transcription.model_path / "ggml-silero-v6.2.0.bin", ec) || ec;
}

LiveAssetsPlan live_assets_plan(const Config& config) {
  if (!config.live_transcript.recording_sidecar) return {};
  LiveAssetsPlan plan;
  plan.silero_vad_missing = silero_vad_missing(config);
  const auto& large = SPEECH_MODELS[0];
  if (text::trim_white_space(config.live_transcript.model).empty() &&
      !regular_of_exact_size(config.transcription.model_path / large.file_name, *large.size_bytes))
    plan.model = large;
  return plan;
}

}  // namespace orvane::speech_models
