#include "orvane/config/copilot_sections.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<CopilotConfig>& CopilotConfig::toml_schema() {
  using R = CopilotConfig;
  static const schema::Record<R> record{"CopilotConfig", {
  }};
  return record;
}

}  // namespace orvane::config
