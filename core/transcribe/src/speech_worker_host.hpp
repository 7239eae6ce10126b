// The speech worker's exchange on Linux: the authenticated transport's platform host
// (orvane/xpc_transport/connection.hpp) over the platform's socket-pair transport
// (orvane/platform/speech_transport.hpp). Each connection starts one worker program;
// its replies are matched to requests in order, and the worker's exit, once reaped, is
// the connection's end event. The program stands where the macOS service bundle
// stands: proving it means checking that only root or this user can change it.
#pragma once

#include <filesystem>
#include <optional>

#include "orvane/platform/speech_transport.hpp"
#include "orvane/xpc_transport/connection.hpp"

namespace orvane::transcribe::apple_speech_worker {

inline constexpr std::string_view worker_program_name = "pellum-apple-speech-worker";

// The platform's transport, its workers started through storage::process.
platform::speech_transport::WorkerTransport& worker_transport();

class SpeechWorkerHost final : public xpc_transport::ServiceHost {
 public:
  explicit SpeechWorkerHost(std::filesystem::path program,
                            platform::speech_transport::WorkerTransport& transport = worker_transport());

  std::expected<std::unique_ptr<xpc_transport::Connection>, xpc_transport::XpcError> connect(
      std::string_view service_name, xpc_transport::CallbackQueue& queue) override;
  std::optional<std::string> executable_path() override;
  // Linux programs carry no code directory; the peer's credentials stand in for it.
  std::optional<xpc_transport::CodeHash> code_directory_hash() override;
  // The worker program (`bundle_path`) is an absolute regular executable file that
  // only root or this user owns and can write: 0, else EACCES.
  std::int32_t validate_bundle(std::int32_t (*check)(const char*, const char*, const std::uint8_t*, std::size_t),
                               const char* bundle_path, const char* executable_path,
                               const xpc_transport::CodeHash& own_hash) override;

 private:
  std::filesystem::path program_;
  platform::speech_transport::WorkerTransport& transport_;
};

// The worker program beside the running executable, else the one of this build tree.
std::optional<std::filesystem::path> worker_program();

namespace seam {
// While it lives, worker_program() answers `program`.
class ScopedWorkerProgram {
 public:
  explicit ScopedWorkerProgram(std::optional<std::filesystem::path> program);
  ~ScopedWorkerProgram();

 private:
  std::optional<std::optional<std::filesystem::path>> previous_;
};
}  // namespace seam

}  // namespace orvane::transcribe::apple_speech_worker
