// The one interface through which the coach reaches a language model: its error,
// health, locality and streaming records, the strategy refresh every provider gets by
// default, and the on-device placeholder (there is no on-device model on Linux, so it
// serves no request and sends nothing anywhere).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/timefmt.hpp"
#include "orvane/copilot/records.hpp"

namespace orvane::copilot_coach {

enum class ModelErrorKind : std::uint8_t { Cancelled, Timeout, Unavailable, InvalidResponse, Unsupported };

// Its text form is the message alone; the kind only steers the caller.
struct ModelError {
  std::string message;
  ModelErrorKind kind = ModelErrorKind::Unavailable;

  // "copilot model request cancelled".
  static ModelError cancelled();
  const std::string& text() const { return message; }
  bool operator==(const ModelError&) const = default;
};

enum class ModelLocality : std::uint8_t { OnDevice, LocalService, Cloud };

// "OnDevice", "LocalService", "Cloud": the routing message prints it.
std::string_view locality_name(ModelLocality locality);

// Everything but `Ready` is not ready.
enum class ProviderState : std::uint8_t { Ready = 0, Unavailable = 2, Unsupported = 3 };

struct ProviderHealth {
  std::string provider;
  std::string model;
  std::string detail;  // one sentence on the outcome of the check
  base::timefmt::DateTime checked_at;  // UTC
  ProviderState state = ProviderState::Unavailable;
};

// One request's cancel flag: made by the caller, shared with the provider for that
// request, set by any thread (release) and never cleared; providers read it with
// acquire through `cancel_requested`.
using CancelFlag = std::atomic<bool>;
std::shared_ptr<CancelFlag> make_cancel_flag();
inline bool cancel_requested(const CancelFlag& cancel) { return cancel.load(std::memory_order_acquire); }

struct TextDelta {
  std::string text;  // one non-empty fragment, as received
  bool operator==(const TextDelta&) const = default;
};
struct Completed {
  copilot::NudgeDraft draft;
  bool operator==(const Completed&) const = default;
};
using StreamUpdate = std::variant<TextDelta, Completed>;

// Called only on the thread running `stream_structured` and never after it returned;
// it must return quickly. `Completed` comes once, just before the same draft is
// returned, and never after a failure or a cancellation.
using StreamSink = std::function<void(StreamUpdate)>;

// Created once and shared (std::shared_ptr<const CopilotModel>) by the caller, the
// runner's lanes and the routing. Every operation is const and may run on any thread,
// two at once; the request operations block until their answer is complete.
class CopilotModel {
 public:
  virtual ~CopilotModel() = default;

  virtual std::string provider_id() const = 0;
  virtual std::string model_name() const = 0;
  // Loads the model so that the first real request does not pay for it.
  virtual std::expected<void, ModelError> prewarm() const = 0;
  // One fast-lane decision. The provider frames `request` through its untrusted
  // payload, looks at `cancel` before it starts and whenever data arrives.
  virtual std::expected<copilot::NudgeDraft, ModelError> stream_structured(const copilot::CopilotRequest& request,
                                                                           const CancelFlag& cancel,
                                                                           const StreamSink& sink) const = 0;
  // One slow-lane refresh; by default the keyword heuristic, no model contacted.
  virtual std::expected<copilot::StrategyState, ModelError> refresh_strategy(const copilot::StrategyRequest& request,
                                                                             const CancelFlag& cancel) const;
  // Never fails: problems are in `state` and `detail`.
  virtual ProviderHealth health() const = 0;
  virtual ModelLocality locality() const = 0;
  virtual std::uint64_t context_tokens() const = 0;
};

// The default strategy refresh: `Cancelled` when the flag is set, else the heuristic
// draft of the request cleaned for its evidence revision.
std::expected<copilot::StrategyState, ModelError> heuristic_strategy_refresh(const copilot::StrategyRequest& request,
                                                                             const CancelFlag& cancel);

// The health a placeholder provider reports: `Unsupported`, "provider stub only; no
// data will be sent", checked now.
ProviderHealth stub_provider_health(std::string provider, std::string model);

// The on-device placeholder: "apple-fm", 4096 tokens, `OnDevice`; it warms nothing,
// decides nothing and never calls the sink.
class AppleFoundationCopilotModel final : public CopilotModel {
 public:
  explicit AppleFoundationCopilotModel(std::string model = "apple-foundation-model");

  std::string provider_id() const override;
  std::string model_name() const override;
  std::expected<void, ModelError> prewarm() const override;
  std::expected<copilot::NudgeDraft, ModelError> stream_structured(const copilot::CopilotRequest& request,
                                                                   const CancelFlag& cancel,
                                                                   const StreamSink& sink) const override;
  ProviderHealth health() const override;
  ModelLocality locality() const override;
  std::uint64_t context_tokens() const override;

 private:
  std::string model_;
};

// The cloud placeholder the command line offers after the local candidates: "cloud",
// 128000 tokens, `Cloud`. It holds no connection or credentials and fails every
// request, so no meeting text ever leaves the machine through it.
class CloudCopilotModel final : public CopilotModel {
 public:
  explicit CloudCopilotModel(std::string model);

  std::string provider_id() const override;
  std::string model_name() const override;
  std::expected<void, ModelError> prewarm() const override;
  std::expected<copilot::NudgeDraft, ModelError> stream_structured(const copilot::CopilotRequest& request,
                                                                   const CancelFlag& cancel,
                                                                   const StreamSink& sink) const override;
  ProviderHealth health() const override;
  ModelLocality locality() const override;
  std::uint64_t context_tokens() const override;

 private:
  std::string model_;
};

}  // namespace orvane::copilot_coach
