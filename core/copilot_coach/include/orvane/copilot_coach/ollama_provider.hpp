// The coach's model on a local model server that speaks the Ollama API: both lanes as
// streamed, schema-constrained chat requests within one time budget, readiness and
// warm-up through the summaries' Ollama client. A server whose host is not this
// computer counts as a cloud model, so the routing refuses it unless cloud is allowed:
// the transcript would otherwise leave the machine over plain HTTP.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/config/copilot_sections.hpp"
#include "orvane/copilot_coach/model.hpp"

namespace orvane::copilot_coach {

class OllamaCopilotModel final : public CopilotModel {
 public:
  // A streamed line, and the answer text as a whole, end the request past this size.
  static constexpr std::size_t max_answer_bytes = 1024 * 1024;

  // `base_url` loses its trailing "/" characters.
  OllamaCopilotModel(std::string base_url, std::string model, std::chrono::milliseconds timeout);

  // The base URL from `OLLAMA_HOST` (unless blank; as written), else the loopback
  // server on port 11434; `fast_model`; `target_latency_ms`, at least 250 ms.
  static OllamaCopilotModel from_config(const config::CopilotConfig& config);
  // The same at `base_url` (the address a caller chose for the server).
  static OllamaCopilotModel from_config(const config::CopilotConfig& config, std::string base_url);

  const std::string& base_url() const { return base_url_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

  std::string provider_id() const override;
  std::string model_name() const override;
  std::expected<void, ModelError> prewarm() const override;
  std::expected<copilot::NudgeDraft, ModelError> stream_structured(const copilot::CopilotRequest& request,
                                                                   const CancelFlag& cancel,
                                                                   const StreamSink& sink) const override;
  std::expected<copilot::StrategyState, ModelError> refresh_strategy(const copilot::StrategyRequest& request,
                                                                     const CancelFlag& cancel) const override;
  ProviderHealth health() const override;
  // `LocalService` for a host on this computer (localhost, 127.0.0.0/8, ::1), else `Cloud`.
  ModelLocality locality() const override;
  std::uint64_t context_tokens() const override;

 private:
  std::string base_url_;
  std::string model_;
  std::chrono::milliseconds timeout_;
  ModelLocality locality_;
};

}  // namespace orvane::copilot_coach
