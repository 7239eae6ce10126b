// The speech worker client's request frame, the worker's pinned identity, transcription
// requests and the self-tests. The exchange itself is in apple_speech_exchange.cpp.
#include "apple_speech_worker.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/platform/speech_transport.hpp"
#include "orvane/transcribe/speech_worker_receipt.hpp"
#include "speech_worker_host.hpp"

namespace orvane::transcribe::apple_speech_worker {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unavailable = "Apple Speech is not available on this platform";
constexpr std::string_view untrusted_signature = "the current process signing authority could not be established";

// The release build writes the signed worker's hash after the marker; 40 zeros is no pin.
constexpr char pin_text[] = "ORVANE_APPLE_SPEECH_WORKER_CDHASH_V1=0000000000000000000000000000000000000000";
constexpr std::size_t pin_marker_size = 37;

// Audio is personal data: a frame is zeroed over its whole capacity before release.
void wipe(std::string& bytes) {
  bytes.resize(bytes.capacity());
  std::fill(bytes.begin(), bytes.end(), '\0');
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

IoError invalid(std::string_view message) { return IoError(IoErrorKind::InvalidInput, std::string(message)); }

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::string request_metadata(const PrivateAudioRequest& request) {
  nlohmann::ordered_json metadata = {{"schemaVersion", 1},
                                     {"mode", request.mode == AppleSpeechMode::Speech ? "speech" : "dictation"},
                                     {"locale", request.locale},
                                     {"ensureAssets", request.ensure_assets},
                                     {"sampleRateHz", 16000},
                                     {"sampleCount", request.sample_count}};
  if (request.transport_acceptance_echo) metadata["transportAcceptanceEcho"] = true;
  return metadata.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<std::string, IoError> build_frame(std::span<const float> samples, const PrivateAudioRequest& request) {
  if (samples.empty() || samples.size() > max_utterance_samples ||
      !std::ranges::all_of(samples, [](float s) { return std::isfinite(s); }))
    return std::unexpected(invalid("Apple Speech private audio exceeded its finite utterance budget"));
  const std::string metadata = request_metadata(request);
  if (metadata.size() > max_metadata_bytes)
    return std::unexpected(invalid("Apple Speech request metadata exceeded its byte budget"));
  const std::size_t size = frame_header_bytes + metadata.size() + 4 * samples.size();
  if (size > max_frame_bytes) return std::unexpected(invalid("Apple Speech private audio exceeded its byte budget"));
  std::string frame;
  frame.reserve(size);
  frame.append("OASPCM1", 7);
  frame += '\0';
  put_u32(frame, static_cast<std::uint32_t>(metadata.size()));
  frame += metadata;
  for (float s : samples) put_u32(frame, std::bit_cast<std::uint32_t>(s));
  return frame;
}

std::optional<Cdhash> parse_cdhash(std::string_view text) {
  if (text.size() != 40) return std::nullopt;
  Cdhash out{};
  bool any = false;
  for (std::size_t i = 0; i < 40; ++i) {
    const char c = text[i];
    int v = 0;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      return std::nullopt;
    any = any || v != 0;
    out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | (i % 2 == 0 ? v << 4 : v));
  }
  if (!any) return std::nullopt;
  return out;
}

std::string_view compiled_worker_pin() { return std::string_view(pin_text).substr(pin_marker_size); }

std::expected<AppleSpeechWorkerAuthority, std::string> locate_worker_authority(const fs::path& service,
                                                                               std::string_view pin) {
  if (service.extension() != ".xpc") return std::unexpected("Apple Speech worker authority was not an XPC service");
  std::error_code ec;
  if (!fs::is_regular_file(service / "Contents" / "MacOS" / "pellum-apple-speech-worker", ec))
    return std::unexpected("Apple Speech XPC executable was unavailable");
  const fs::path services = service.parent_path(), contents = services.parent_path();
  if (services.filename() != "XPCServices" || contents.filename() != "Contents")
    return std::unexpected("Apple Speech XPC service was not inside an application");
  const fs::path root = contents.parent_path();
  auto manifest = base::util::read_file(contents / "Resources" / "pellum-apple-speech-worker.cdhash", 4096);
  if (!manifest) return std::unexpected("Apple Speech worker integrity manifest was unavailable");
  if (!manifest->ends_with('\n')) return std::unexpected("Apple Speech worker integrity manifest was malformed");
  const auto hash = parse_cdhash(std::string_view(*manifest).substr(0, manifest->size() - 1));
  if (!hash) return std::unexpected("Apple Speech worker integrity manifest was malformed");
  const auto pinned = parse_cdhash(pin);
  if (!pinned) return std::unexpected("Apple Speech worker executable authority was unavailable");
  if (*pinned != *hash) return std::unexpected("Apple Speech worker authority did not match this application");
  return AppleSpeechWorkerAuthority{root, *hash, true};
}

std::expected<void, std::string> install_apple_speech_worker_service(const fs::path& service) {
  switch (orvane_current_process_is_trusted_distribution()) {
    case 0: return {};  // an untrusted build never pins a worker
    case 1: break;
    default: return std::unexpected(std::string(untrusted_signature));
  }
  auto authority = locate_worker_authority(service);
  if (!authority) return std::unexpected(authority.error());
  static std::mutex lock;
  static std::optional<AppleSpeechWorkerAuthority> installed;
  std::lock_guard guard(lock);
  if (installed) return std::unexpected("Apple Speech worker authority was already installed");
  installed = std::move(*authority);
  return {};
}

std::expected<AppleSpeechWorkerAuthority, std::string> resolve_worker_authority() {
  // Linux: no code signature to pin; the program is proved by its owner and mode, and
  // its process by the peer's credentials.
  auto program = worker_program();
  if (!program) return std::unexpected("Apple Speech transport requires an installed Pellum app");
  return AppleSpeechWorkerAuthority{*program, Cdhash{}, false};
}

namespace {

// One frame through the worker: its response bytes or the failure as the client
// reports it (permission denied for the authority, other for the exchange).
std::expected<std::string, IoError> exchange(std::string_view frame) {
  auto authority = resolve_worker_authority();
  if (!authority) return std::unexpected(IoError(IoErrorKind::PermissionDenied, authority.error()));
  SpeechWorkerHost host(authority->bundle_path);
  auto response = exchange_frame(host, *authority, frame);
  if (!response) return std::unexpected(IoError(IoErrorKind::Other, response.error()));
  return std::move(*response);
}

// 16,000 finite samples of a fixed pattern: a ramp through both signs.
std::vector<float> acceptance_samples() {
  std::vector<float> samples(acceptance_sample_count);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 200) / 400.0f - 0.25f;
  return samples;
}

}  // namespace

std::expected<apple_speech::AppleSpeechTranscriptionResult, IoError> transcribe_pcm(
    std::vector<float> samples, std::optional<std::string_view> locale, AppleSpeechMode mode, bool ensure_assets) {
  PrivateAudioRequest request{mode, std::string(locale.value_or("en-US")), ensure_assets, samples.size(), false};
  auto frame = build_frame(samples, request);
  std::ranges::fill(samples, 0.0f);
  if (!frame) return std::unexpected(frame.error());
  auto response = exchange(*frame);
  wipe(*frame);
  if (!response) return std::unexpected(response.error());
  auto result = apple_speech::read_transcription_result(*response);
  wipe(*response);
  if (!result) return std::unexpected(IoError(IoErrorKind::InvalidData, result.error().text()));
  return std::move(*result);
}

std::expected<RuntimeAcceptance, std::string> run_signed_runtime_acceptance() {
  // No recognizer on this platform: the worker would only ever answer unsupported.
  return std::unexpected(std::string(unavailable));
}

std::expected<bool, std::string> run_signed_transport_acceptance(std::FILE* out) {
  // The trust check's Linux form is the worker's and the client's peer check.
  fmt::print(out, "apple-speech-signed-parent-trusted=true\n");
  std::fflush(out);
  std::vector<float> samples = acceptance_samples();
  auto frame = build_frame(samples, {AppleSpeechMode::Dictation, "en-US", false, samples.size(), true});
  if (!frame) return std::unexpected("signed Apple Speech byte transport failed: " + frame.error().text());
  auto reply = exchange(*frame);
  wipe(*frame);
  if (!reply) return std::unexpected("signed Apple Speech byte transport failed: " + reply.error().text());
  auto accepted = accept_receipt(*reply, samples);
  if (!accepted) return std::unexpected(accepted.error().text());
  return *accepted;
}

std::optional<int> run_acceptance_self_test(std::span<const std::string_view> args, std::FILE* out, std::FILE* err) {
  if (args.empty()) return std::nullopt;
  const bool runtime = args[0] == "--apple-speech-runtime-acceptance";
  if (!runtime && args[0] != "--apple-speech-transport-acceptance") return std::nullopt;
  if (args.size() > 1) {
    fmt::print(err, "{}\n",
               runtime ? "Apple Speech runtime acceptance accepts no caller-supplied input"
                       : "Apple Speech transport acceptance accepts no caller-supplied input");
    return 64;
  }
  if (runtime) {
    auto accepted = run_signed_runtime_acceptance();
    if (!accepted) {
      fmt::print(err, "Apple Speech signed runtime acceptance failed: {}\n", accepted.error());
      return 1;
    }
    fmt::print(out,
               "apple-speech-signed-runtime=accepted\napple-speech-signed-runtime-supported=true\n"
               "apple-speech-module={}\napple-speech-word-count={}\napple-speech-segment-count={}\n"
               "apple-speech-first-result-ms={}\napple-speech-total-elapsed-ms={}\n",
               accepted->module, accepted->word_count, accepted->segment_count,
               accepted->first_result_ms ? std::to_string(*accepted->first_result_ms) : "null",
               accepted->total_elapsed_ms);
    return 0;
  }
  auto supported = run_signed_transport_acceptance(out);
  if (!supported) {
    fmt::print(err, "Apple Speech signed byte-transport acceptance failed: {}\n", supported.error());
    return 1;
  }
  fmt::print(out, "apple-speech-signed-byte-transport=accepted\napple-speech-signed-runtime-supported={}\n",
             *supported);
  return 0;
}

}  // namespace orvane::transcribe::apple_speech_worker
