#include "context_records.hpp"

namespace orvane::note::context {

namespace {

template <class E>
std::string_view text_of(E value) {
  return json::EnumForms<E>::forms[static_cast<std::size_t>(value)];
}

void put_metadata(nlohmann::ordered_json& out, const nlohmann::ordered_json& metadata) {
  if (metadata.is_null() || (metadata.is_object() && metadata.empty())) return;
  out["metadata"] = metadata;
}

void put_optional(nlohmann::ordered_json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

}  // namespace

nlohmann::ordered_json to_json(const ScreenContextImage& image) {
  return nlohmann::ordered_json{{"path", image.path},
                                {"captured_at", base::timefmt::format_rfc3339(image.captured_at)},
                                {"distance_seconds", image.distance_seconds},
                                {"byte_size", image.byte_size},
                                {"exists", image.exists}};
}

nlohmann::ordered_json to_json(const ContextLink& link) {
  nlohmann::ordered_json out{{"session_id", link.session_id},
                             {"kind", text_of(link.kind)},
                             {"target", link.target},
                             {"linked_at", base::timefmt::format_rfc3339(link.linked_at)}};
  put_metadata(out, link.metadata);
  return out;
}

nlohmann::ordered_json to_json(const ContextEvent& event) {
  nlohmann::ordered_json out{{"id", event.id},
                             {"session_id", event.session_id},
                             {"observed_at", base::timefmt::format_rfc3339(event.observed_at)},
                             {"source", text_of(event.source)}};
  put_optional(out, "app_name", event.app_name);
  put_optional(out, "bundle_id", event.bundle_id);
  put_optional(out, "window_title", event.window_title);
  put_optional(out, "url", event.url);
  put_optional(out, "domain", event.domain);
  put_optional(out, "artifact_path", event.artifact_path);
  out["privacy_scope"] = text_of(event.privacy_scope);
  put_metadata(out, event.metadata);
  return out;
}

nlohmann::ordered_json to_json(const NameCount& row) {
  return nlohmann::ordered_json{{"name", row.name}, {"count", row.count}};
}

}  // namespace orvane::note::context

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
