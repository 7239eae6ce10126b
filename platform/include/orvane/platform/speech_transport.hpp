// The authenticated channel to the platform speech worker service, and the two
// code-signing checks that guard it. On macOS the channel is an XPC connection pinned
// to the worker's signature; Linux has no such service, no code signing and no speech
// analyzer, so there is no transport here and the checks answer "not trusted".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "orvane/platform/errors.hpp"

namespace orvane::platform {

// One request dictionary: "command" with the keys that command takes.
struct SpeechMessage {
  std::string command;                    // "begin", "chunk", "finish", "pull" or "abort"
  std::optional<std::uint64_t> sequence;  // chunk, finish
  std::optional<std::uint64_t> offset;    // pull
  std::optional<std::string> data;        // chunk
};

// The keys of a reply the client reads; absent keys read as false or none.
struct SpeechReply {
  bool ok = false;
  bool busy = false;
  std::optional<std::uint64_t> length;
  std::optional<std::string> data;
};

// One connection to the service, authenticated before the first message.
class SpeechSession {
 public:
  virtual ~SpeechSession() = default;
  // Sends and waits for the reply; the error is the transport's sentence.
  virtual std::expected<SpeechReply, PlatformError> send(const SpeechMessage& message) = 0;
  // Whether the service's end of the connection has been seen.
  virtual bool service_ended() const = 0;
  // Waits for the service to end the connection, asking it to abort first when
  // `abort`; the error says why the end could not be confirmed.
  virtual std::expected<void, PlatformError> settle(bool abort) = 0;
};

class SpeechTransport {
 public:
  virtual ~SpeechTransport() = default;
  virtual std::expected<std::unique_ptr<SpeechSession>, PlatformError> open() = 0;
};

// This system's transport to the speech worker; none on Linux.
std::unique_ptr<SpeechTransport> speech_worker_transport();

}  // namespace orvane::platform

// The code-signing checks, C-callable because every worker program links them.
extern "C" {
// 1 trusted distribution, 0 signed by someone else (always, here), -1 unknown.
std::int32_t orvane_current_process_is_trusted_distribution();
// 0 sealed; 22 when cdhash_len is not 20; 13 otherwise (always, here).
std::int32_t orvane_validate_apple_speech_authority_bundle(const char* bundle_path, const char* executable_path,
                                                           const std::uint8_t* cdhash, std::size_t cdhash_len);
std::int32_t orvane_validate_graph_authority_bundle(const char* bundle_path, const char* executable_path,
                                                    const std::uint8_t* cdhash, std::size_t cdhash_len);
}
