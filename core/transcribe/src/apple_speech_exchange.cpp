// The exchange with the speech worker: the shared authenticated session
// (orvane/xpc_transport/transport.hpp) with the speech client's names, wording and
// budgets. An exit that cannot be confirmed leaves the client unusable until the
// program restarts: a worker may still hold the audio.
#include "orvane/platform/speech_transport.hpp"
#include "orvane/xpc_transport/transport.hpp"
#include "apple_speech_worker.hpp"

namespace orvane::transcribe::apple_speech_worker {

namespace {

xpc_transport::ClientGate gate;

const xpc_transport::ClientSpec speech_client{
    .label = "Apple Speech",
    .service_name = "com.pellum.apple-speech-worker",
    .bundle_path_name = "Apple Speech worker authority bundle path",
    .unsealed = "the application bundle did not seal the Apple Speech worker authority",
    .busy = "Apple Speech XPC service is busy with another utterance",
    .input_budget = max_frame_bytes,
    .response_budget = max_response_bytes,
    .min_response_bytes = 1,  // a transcription answer is never empty
    .validate_bundle = &orvane_validate_apple_speech_authority_bundle,
};

}  // namespace

bool restart_required() { return gate.restart_required.load(); }

std::expected<std::string, std::string> exchange_frame(xpc_transport::ServiceHost& host,
                                                       const AppleSpeechWorkerAuthority& authority,
                                                       std::string_view frame, std::chrono::nanoseconds budget) {
  std::size_t sent = 0;
  const xpc_transport::InputReader input = [&](std::span<char> out) -> std::expected<std::size_t, IoError> {
    const std::size_t n = std::min(out.size(), frame.size() - sent);
    std::copy_n(frame.data() + sent, n, out.data());
    sent += n;
    return n;
  };
  const xpc_transport::ServiceAuthority service{authority.bundle_path, authority.worker_cdhash,
                                                authority.team_anchored};
  auto answer = xpc_transport::run_client_session(speech_client, gate, service, input, budget, host);
  if (!answer) return std::unexpected(answer.error().text());
  return std::move(*answer);
}

}  // namespace orvane::transcribe::apple_speech_worker
