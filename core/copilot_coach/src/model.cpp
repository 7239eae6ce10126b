#include "orvane/copilot_coach/model.hpp"

#include <fmt/format.h>

namespace orvane::copilot_coach {

ModelError ModelError::cancelled() { return {"copilot model request cancelled", ModelErrorKind::Cancelled}; }

std::string_view locality_name(ModelLocality locality) {
  switch (locality) {
    case ModelLocality::OnDevice: return "OnDevice";
    case ModelLocality::LocalService: return "LocalService";
    case ModelLocality::Cloud: return "Cloud";
  }
  return "Cloud";
}

std::shared_ptr<CancelFlag> make_cancel_flag() { return std::make_shared<CancelFlag>(false); }

std::expected<copilot::StrategyState, ModelError> heuristic_strategy_refresh(const copilot::StrategyRequest& request,
                                                                             const CancelFlag& cancel) {
  if (cancel_requested(cancel)) return std::unexpected(ModelError::cancelled());
  return copilot::StrategyState::from_draft(request.heuristic_draft(), request.evidence_revision);
}

std::expected<copilot::StrategyState, ModelError> CopilotModel::refresh_strategy(
    const copilot::StrategyRequest& request, const CancelFlag& cancel) const {
  return heuristic_strategy_refresh(request, cancel);
}

namespace {

ModelError not_implemented(std::string_view provider) {
  return {fmt::format("{} copilot provider is not implemented in contract v1", provider), ModelErrorKind::Unsupported};
}

}  // namespace

ProviderHealth stub_provider_health(std::string provider, std::string model) {
  return {std::move(provider), std::move(model), "provider stub only; no data will be sent",
          base::timefmt::to_utc(base::timefmt::Clock::now()), ProviderState::Unsupported};
}

AppleFoundationCopilotModel::AppleFoundationCopilotModel(std::string model) : model_(std::move(model)) {}

std::string AppleFoundationCopilotModel::provider_id() const { return "apple-fm"; }
std::string AppleFoundationCopilotModel::model_name() const { return model_; }
std::expected<void, ModelError> AppleFoundationCopilotModel::prewarm() const {
  return std::unexpected(not_implemented("Apple Foundation Models"));
}

std::expected<copilot::NudgeDraft, ModelError> AppleFoundationCopilotModel::stream_structured(
    const copilot::CopilotRequest&, const CancelFlag&, const StreamSink&) const {
  return std::unexpected(not_implemented("Apple Foundation Models"));
}

ProviderHealth AppleFoundationCopilotModel::health() const {
  return stub_provider_health("apple-fm", model_);
}

ModelLocality AppleFoundationCopilotModel::locality() const { return ModelLocality::OnDevice; }
std::uint64_t AppleFoundationCopilotModel::context_tokens() const { return 4096; }

CloudCopilotModel::CloudCopilotModel(std::string model) : model_(std::move(model)) {}

std::string CloudCopilotModel::provider_id() const { return "cloud"; }
std::string CloudCopilotModel::model_name() const { return model_; }
std::expected<void, ModelError> CloudCopilotModel::prewarm() const {
  return std::unexpected(not_implemented("cloud"));
}

std::expected<copilot::NudgeDraft, ModelError> CloudCopilotModel::stream_structured(const copilot::CopilotRequest&,
                                                                                   const CancelFlag&,
                                                                                   const StreamSink&) const {
  return std::unexpected(not_implemented("cloud"));
}

ProviderHealth CloudCopilotModel::health() const { return stub_provider_health("cloud", model_); }
ModelLocality CloudCopilotModel::locality() const { return ModelLocality::Cloud; }
std::uint64_t CloudCopilotModel::context_tokens() const { return 128000; }

}  // namespace orvane::copilot_coach
