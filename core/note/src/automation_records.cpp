#include "orvane/note/automation_records.hpp"

namespace orvane::note::automations {

nlohmann::ordered_json to_json(const AutomationRunRecord& record) {
  const auto nullable = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  return nlohmann::ordered_json{{"kind", record.kind},
                                {"status", record.status},
                                {"output_path", record.output_path},
                                {"delivery_target", nullable(record.delivery_target)},
                                {"delivery_payload_path", nullable(record.delivery_payload_path)},
                                {"generated_at", base::timefmt::format_rfc3339(record.generated_at)}};
}

}  // namespace orvane::note::automations
