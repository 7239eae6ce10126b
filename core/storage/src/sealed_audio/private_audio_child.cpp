// A child whose stdout becomes private audio: decoded PCM from ffmpeg or the decode
// worker never touches the file system in the clear, and a failed child leaves its
// destination empty, so partial audio is never sealed under a capability.
#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"

namespace orvane::storage {

namespace {

constexpr std::uint64_t stderr_budget = 262'144;

class WriterSink final : public storage::bounded_child::ByteSink {
 public:
  explicit WriterSink(sealed_audio::SealedAudioWriter writer) : writer_(std::move(writer)) {}
  std::expected<void, IoError> write_all(std::string_view bytes) override {
    auto written = writer_.write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (!written) return std::unexpected(written.error());
    return {};
  }
  std::expected<void, IoError> flush() override { return {}; }

 private:
  sealed_audio::SealedAudioWriter writer_;
};

// Empties the destination (retiring it when even that fails); the error combines with
// the cause when the reset fails too.
storage::bounded_child::ChildError reset_after(PrivateAudio& destination, const storage::bounded_child::ChildError& cause) {
  auto reset = reset_private_audio_destination(destination);
  if (reset) return cause;
  return storage::bounded_child::ChildError(IoError(cause.kind(), fmt::format("{}; {}", cause.text(), reset.error().text())));
}

}  // namespace

std::expected<storage::bounded_child::BoundedOutput, storage::bounded_child::ChildError> run_private_audio_child(
    storage::bounded_child::BoundedCommand command, std::unique_ptr<storage::bounded_child::ByteSource> stdin_source,
    PrivateAudio& destination, std::uint64_t stdout_budget, std::chrono::nanoseconds wall_clock) {
  auto writer = destination.writer_lease();
  if (!writer) return std::unexpected(storage::bounded_child::ChildError(writer.error()));
  storage::bounded_child::StdoutPolicy::Stream stream{std::make_unique<WriterSink>(std::move(*writer)), stdout_budget};
  auto run = std::move(command).run(std::move(stdin_source), std::move(stream),
                                    storage::bounded_child::ChildLimits{stderr_budget, wall_clock}, false);
  if (!run) return std::unexpected(reset_after(destination, run.error()));
  if (run->timed_out)
    return std::unexpected(reset_after(
        destination,
        storage::bounded_child::ChildError(IoError(IoErrorKind::TimedOut, "private audio child exceeded its wall-clock budget"))));
  if (run->status != 0) {
    if (auto reset = reset_private_audio_destination(destination); !reset)
      return std::unexpected(storage::bounded_child::ChildError(reset.error()));
    return run;
  }
  if (auto sealed = destination.seal(); !sealed)
    return std::unexpected(reset_after(destination, storage::bounded_child::ChildError(sealed.error())));
  return run;
}

}  // namespace orvane::storage
