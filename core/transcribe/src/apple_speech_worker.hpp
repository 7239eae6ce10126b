// Client of the platform speech worker: the request frame, the worker's pinned identity,
// and the begin / chunk / finish / pull exchange over an authenticated transport
// (orvane/xpc_transport/transport.hpp), one exchange at a time per process.
//
// On Linux there is no platform recogniser and no worker to reach: a request passes its
// budget checks, then is refused with a permission-denied "not available on this
// platform", which callers already handle; the self-tests fail with the same reason.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/transcribe/apple_speech_records.hpp"

namespace orvane::xpc_transport {
class ServiceHost;
}

namespace orvane::transcribe::apple_speech_worker {

enum class AppleSpeechMode { Speech, Dictation };

inline constexpr std::size_t max_utterance_samples = 9'600'000;
inline constexpr std::size_t max_metadata_bytes = 4096;
inline constexpr std::size_t frame_header_bytes = 12;
inline constexpr std::size_t max_frame_bytes = frame_header_bytes + max_metadata_bytes + 4 * max_utterance_samples;
inline constexpr std::size_t chunk_bytes = 61'440;
inline constexpr std::uint64_t max_response_bytes = 4u << 20;
inline constexpr std::chrono::seconds exchange_budget{180};

// The metadata of a request frame.
struct PrivateAudioRequest {
  AppleSpeechMode mode = AppleSpeechMode::Speech;
  std::string locale = "en-US";
  bool ensure_assets = false;
  std::uint64_t sample_count = 0;
  bool transport_acceptance_echo = false;  // the transport self-test: a receipt, not a transcription
};

// Compact JSON, keys in the order the worker expects.
std::string request_metadata(const PrivateAudioRequest& request);

// "OASPCM1\0", the metadata length, the metadata, the samples as little-endian floats.
// The error is the invalid-input sentence of the budget the request breaks.
std::expected<std::string, IoError> build_frame(std::span<const float> samples, const PrivateAudioRequest& request);

// ---- The worker's identity -------------------------------------------------------

using Cdhash = std::array<std::uint8_t, 20>;

// 40 lower-case hexadecimal digits, not all zero.
std::optional<Cdhash> parse_cdhash(std::string_view text);

// The worker hash this build was released with; 40 zeros (no pin) in builds without a
// signed worker, which is every Linux build.
std::string_view compiled_worker_pin();

struct AppleSpeechWorkerAuthority {
  std::filesystem::path bundle_path;
  Cdhash worker_cdhash{};
  bool team_anchored = true;
};

// The worker inside the service bundle `service`, checked against the bundle's manifest
// and the pin.
std::expected<AppleSpeechWorkerAuthority, std::string> locate_worker_authority(
    const std::filesystem::path& service, std::string_view pin = compiled_worker_pin());

// Start-up: pins the worker when this is a trusted distribution, else does nothing.
std::expected<void, std::string> install_apple_speech_worker_service(const std::filesystem::path& service);

// ---- The exchange ------------------------------------------------------------------

// One frame out, the worker's response back, under the process-wide gate and one
// budget (180 seconds). An exit of the worker that could not be confirmed sets the
// restart-required flag, after which every exchange fails until the program restarts.
std::expected<std::string, std::string> exchange_frame(xpc_transport::ServiceHost& host,
                                                       const AppleSpeechWorkerAuthority& authority,
                                                       std::string_view frame,
                                                       std::chrono::nanoseconds budget = exchange_budget);

bool restart_required();

std::expected<apple_speech::AppleSpeechTranscriptionResult, IoError> transcribe_pcm(
    std::vector<float> samples, std::optional<std::string_view> locale, AppleSpeechMode mode, bool ensure_assets);

// ---- Self-tests the desktop program runs on request --------------------------------

struct RuntimeAcceptance {
  std::optional<std::uint64_t> first_result_ms;
  std::string module;
  std::uint64_t word_count = 0;
  std::uint64_t segment_count = 0;
  std::uint64_t total_elapsed_ms = 0;
};

std::expected<RuntimeAcceptance, std::string> run_signed_runtime_acceptance();
std::expected<bool, std::string> run_signed_transport_acceptance();

// "--apple-speech-runtime-acceptance" or "--apple-speech-transport-acceptance" as the
// first argument (after the program name): runs that self-test, writes its lines and
// returns the exit status (0, 1, or 64 when any further argument was given). Nothing
// for any other command line.
std::optional<int> run_acceptance_self_test(std::span<const std::string_view> args, std::FILE* out, std::FILE* err);

}  // namespace orvane::transcribe::apple_speech_worker
