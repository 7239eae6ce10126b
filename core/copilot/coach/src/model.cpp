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

ModelError not_implemented() {
  return {fmt::format("{} copilot provider is not implemented in contract v1", "Apple Foundation Models"),
          ModelErrorKind::Unsupported};
}

}  // namespace

AppleFoundationCopilotModel::AppleFoundationCopilotModel(std::string model) : model_(std::move(model)) {}

std::string AppleFoundationCopilotModel::provider_id() const { return "apple-fm"; }
std::string AppleFoundationCopilotModel::model_name() const { return model_; }
std::expected<void, ModelError> AppleFoundationCopilotModel::prewarm() const {
  return std::unexpected(not_implemented());
}

std::expected<copilot::NudgeDraft, ModelError> AppleFoundationCopilotModel::stream_structured(
    const copilot::CopilotRequest&, const CancelFlag&, const StreamSink&) const {
  return std::unexpected(not_implemented());
}

ProviderHealth AppleFoundationCopilotModel::health() const {
  return {"apple-fm", model_, "provider stub only; no data will be sent",
          base::timefmt::to_utc(base::timefmt::Clock::now()), ProviderState::Unsupported};
}

ModelLocality AppleFoundationCopilotModel::locality() const { return ModelLocality::OnDevice; }
std::uint64_t AppleFoundationCopilotModel::context_tokens() const { return 4096; }

}  // namespace orvane::copilot_coach
