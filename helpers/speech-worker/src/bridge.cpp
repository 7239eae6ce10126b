// The bridge entry, the blocking run and the response buffer's hand-back.
#include "bridge.hpp"

#include <openssl/crypto.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::speech_worker {

namespace {

constexpr std::ptrdiff_t max_samples = 9'600'000;
constexpr std::size_t max_locale_bytes = 256;

// The hand-over between the run's task and the waiting caller; a semaphore of one.
struct ResponseBox {
  std::mutex lock;
  std::condition_variable ready;
  bool signalled = false;
  std::optional<std::string> value;
};

struct RunInput {
  std::vector<float> samples;
  std::string mode;
  std::string locale;
  bool ensure_assets = false;
  ~RunInput() {
    if (!samples.empty()) OPENSSL_cleanse(samples.data(), samples.size() * sizeof(float));
  }
};

std::string encode_or_empty(platform::speech::SpeechPlatform& platform, const RunInput& in) {
  auto result = run_transcription(platform, in.samples, in.mode, in.locale, in.ensure_assets);
  std::optional<std::string> bytes = result ? encode_response(*result)
                                            : encode_response(error_response(in.mode, in.locale, in.ensure_assets,
                                                                             platform.os_version(), result.error()));
  return bytes.value_or(std::string());
}

// The run on a thread of its own while the caller waits; on the calling thread where
// none can be made (the worker's process ceiling counts threads).
std::string blocking_run(platform::speech::SpeechPlatform& platform, std::shared_ptr<RunInput> input) {
  auto box = std::make_shared<ResponseBox>();
  auto task = [box, input, &platform] {
    std::string bytes = encode_or_empty(platform, *input);
    std::lock_guard guard(box->lock);
    box->value = std::move(bytes);
    box->signalled = true;
    box->ready.notify_one();
  };
  std::thread thread;
  try {
    thread = std::thread(task);
  } catch (const std::system_error&) {
    task();
  }
  std::unique_lock guard(box->lock);
  box->ready.wait(guard, [&] { return box->signalled; });
  guard.unlock();
  // Its owner waits for the whole thread, not only its answer, so none is left when the
  // worker ends.
  if (thread.joinable()) thread.join();
  return box->value.value_or(std::string());
}

std::uint8_t* hand_out(const std::string& document, std::ptrdiff_t* out_length) {
  if (document.empty()) return nullptr;
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(document.size()));
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, document.data(), document.size());
  *out_length = static_cast<std::ptrdiff_t>(document.size());
  return buffer;
}

}  // namespace

AppleSpeechTranscriptionResult error_response(std::string_view mode, std::string_view locale, bool ensure_assets,
                                              std::string os_version, std::string description) {
  AppleSpeechTranscriptionResult r;
  r.kind = "transcription";
  r.schema_version = 1;
  r.module_id = std::string(module_id(mode));
  r.locale = std::string(locale);
  r.ensure_assets = ensure_assets;
  r.os_version = std::move(os_version);
  r.runtime_supported = false;
  r.asset_status_before = "unknown";
  r.asset_status_after = "unknown";
  r.error = std::move(description);
  return r;
}

std::optional<std::string> encode_response(const AppleSpeechTranscriptionResult& result) {
  try {
    json::Json j = json::write(result);
    if (!result.first_result_elapsed_ms) j.erase("firstResultElapsedMs");
    if (!result.error) j.erase("error");
    return j.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::uint8_t* transcribe_pcm_with(platform::speech::SpeechPlatform& platform, const float* samples,
                                  std::ptrdiff_t count, const char* mode, const char* locale,
                                  std::int32_t ensure_assets, std::ptrdiff_t* out_length) {
  if (samples == nullptr) return nullptr;
  if (count < 1 || mode == nullptr || locale == nullptr || out_length == nullptr) return nullptr;
  const std::string_view mode_text(mode), locale_text(locale);
  if (mode_text != "speech" && mode_text != "dictation") return nullptr;
  if (locale_text.empty() || locale_text.size() > max_locale_bytes) return nullptr;
  if (count > max_samples) return nullptr;
  auto input = std::make_shared<RunInput>();
  input->samples.assign(samples, samples + count);
  for (float s : input->samples)
    if (!std::isfinite(s)) return nullptr;  // the copy is wiped as it goes
  input->mode = std::string(mode_text);
  input->locale = std::string(locale_text);
  input->ensure_assets = ensure_assets == 1;

  if (!probe_speech_types(platform)) {
    auto document =
        encode_response(error_response(input->mode, input->locale, input->ensure_assets, platform.os_version(),
                                       describe(BridgeErrorCase::unsupportedRuntime, types_unavailable)));
    return document ? hand_out(*document, out_length) : nullptr;
  }
  return hand_out(blocking_run(platform, std::move(input)), out_length);
}

}  // namespace orvane::speech_worker

extern "C" {

std::uint8_t* orvane_apple_speech_transcribe_pcm(const float* samples, std::ptrdiff_t count, const char* mode,
                                                 const char* locale, std::int32_t ensure_assets,
                                                 std::ptrdiff_t* out_length) {
  auto platform = orvane::platform::speech::system_speech_platform();
  return orvane::speech_worker::transcribe_pcm_with(*platform, samples, count, mode, locale, ensure_assets, out_length);
}

void orvane_apple_speech_free_response(std::uint8_t* response, std::ptrdiff_t length) {
  if (response == nullptr || length <= 0) return;
  OPENSSL_cleanse(response, static_cast<std::size_t>(length));
  std::free(response);
}
}
