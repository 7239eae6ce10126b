#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/pipeline/private_audio.hpp"
#include "orvane/speakers/diarize.hpp"
#include "orvane/speakers/diarize_engine.hpp"
#include "orvane/speakers/diarize_models.hpp"

#include "diag.hpp"

namespace orvane::diarize {

namespace {

// The one lease: true from the start of a worker until it has finished its work.
std::atomic<bool> worker_lease{false};

bool take_lease() {
  bool expected = false;
  return worker_lease.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}
void give_back_lease() { worker_lease.store(false, std::memory_order_release); }

struct Panic {};
using WorkerMessage = std::variant<DiarizationResult, std::string, Panic>;

// A channel with room for one message. A message the caller no longer waits for is
// dropped on the worker's side.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<WorkerMessage> message;

  void post(WorkerMessage m) {
    {
      const std::lock_guard lock(mutex);
      message = std::move(m);
    }
    ready.notify_one();
  }

  std::optional<WorkerMessage> wait_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex);
    ready.wait_until(lock, until, [&] { return message.has_value(); });
    return std::exchange(message, std::nullopt);
  }
};

auto log() { return diag::logger("orvane_core::diarize"); }

}  // namespace

namespace testing {
WorkerSeam& worker_seam() {
  thread_local WorkerSeam seam;
  return seam;
}
}  // namespace testing

bool worker_lease_held() { return worker_lease.load(std::memory_order_acquire); }

std::expected<DiarizationResult, DiarizationUnavailable> run_on_worker(const std::filesystem::path& audio,
                                                                       const config::DiarizationConfig& config,
                                                                       const std::string& engine) {
  using U = DiarizationUnavailable;
  log()->info("running diarization engine={} file={}", engine, pipeline::audio_log_label(audio));
  if (!take_lease()) {
    log()->error("diarization skipped because a previous worker is still active");
    return std::unexpected(U{U::LeaseHeld{}});
  }

  const testing::WorkerSeam& seam = testing::worker_seam();
  EngineRunner run = seam.engine ? seam.engine : EngineRunner(run_diarization_engine);
  const DiarizationDeadline deadline = DiarizationDeadline::after(seam.deadline);
  auto mailbox = std::make_shared<Mailbox>();
  try {
    std::thread([run = std::move(run), audio, config, engine, deadline, mailbox] {
      WorkerMessage message = Panic{};
      try {
        auto result = run(audio, config, engine, deadline);
        if (result) {
          message = std::move(*result);
        } else {
          message = std::move(result.error());
        }
      } catch (...) {
        message = Panic{};
      }
      give_back_lease();
      mailbox->post(std::move(message));
    }).detach();
  } catch (const std::system_error& e) {
    give_back_lease();
    log()->error("diarization thread panicked error={}", e.what());
    return std::unexpected(U{U::Panicked{}});
  }

  std::optional<WorkerMessage> message = mailbox->wait_until(deadline.instant);
  if (message && std::holds_alternative<Panic>(*message)) {
    log()->error("diarization thread panicked");
    return std::unexpected(U{U::Panicked{}});
  }
  if (!message || deadline.passed()) {
    deadline.cancel();
    log()->error("diarization exceeded its bounded deadline; worker remains isolated");
    return std::unexpected(U{U::DeadlineExceeded{}});
  }
  if (auto* error = std::get_if<std::string>(&*message)) {
    log()->error("diarization failed, continuing without speaker labels error={}", *error);
    return std::unexpected(U{U::EngineFailed{std::move(*error)}});
  }
  auto& result = std::get<DiarizationResult>(*message);
  log()->info("diarization complete speakers={} segments={}", result.num_speakers, result.segments.size());
  return std::move(result);
}

DiarizationOutcome diarize_with_sources(const std::filesystem::path& audio, const config::DiarizationConfig& config,
                                        const DiarizationContext& context, bool stems_only) {
  using U = DiarizationUnavailable;
  (void)context;  // weighs source-aware results, which need the stem stage
  if (pipeline::is_capability_path(audio)) {
    log()->warn("private audio token rejected by ordinary diarization entry point");
    return U{U::CapabilityRejected{}};
  }
  if (config.engine == "none") return U{U::Disabled{}};
  const std::optional<std::string> engine = stems_only ? std::nullopt : resolve_engine(config);
  if (!engine) return U{U::NoEngine{}};
  auto result = run_on_worker(audio, config, *engine);
  if (!result) return std::move(result.error());
  return std::move(*result);
}

std::optional<DiarizationResult> diarize(const std::filesystem::path& audio, const config::DiarizationConfig& config) {
  DiarizationOutcome outcome = diarize_with_sources(audio, config, DiarizationContext{std::nullopt, true}, false);
  if (auto* result = std::get_if<DiarizationResult>(&outcome)) return std::move(*result);
  return std::nullopt;
}

}  // namespace orvane::diarize
