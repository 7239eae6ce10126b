#include "orvane/graph/context_output.hpp"

namespace orvane::graph::context_store {

namespace {

void put_metadata(json::Json& out, const json::Json& metadata) {
  if (metadata.is_null() || (metadata.is_object() && metadata.empty())) return;
  out["metadata"] = metadata;
}

void put_optional(json::Json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

}  // namespace

json::Json to_json(const ScreenContextImage& image) {
  return json::Json{{"path", image.path},
                    {"captured_at", base::timefmt::format_rfc3339_z(image.captured_at)},
                    {"distance_seconds", image.distance_seconds},
                    {"byte_size", image.byte_size},
                    {"exists", image.exists}};
}

json::Json to_json(const ContextLink& link) {
  json::Json out{{"session_id", link.session_id},
                 {"kind", text(link.kind)},
                 {"target", link.target},
                 {"linked_at", base::timefmt::format_rfc3339_z(link.linked_at)}};
  put_metadata(out, link.metadata);
  return out;
}

json::Json to_json(const ContextEvent& event) {
  json::Json out{{"id", event.id},
                 {"session_id", event.session_id},
                 {"observed_at", base::timefmt::format_rfc3339_z(event.observed_at)},
                 {"source", text(event.source)}};
  put_optional(out, "app_name", event.app_name);
  put_optional(out, "bundle_id", event.bundle_id);
  put_optional(out, "window_title", event.window_title);
  put_optional(out, "url", event.url);
  put_optional(out, "domain", event.domain);
  put_optional(out, "artifact_path", event.artifact_path);
  out["privacy_scope"] = text(event.privacy_scope);
  put_metadata(out, event.metadata);
  return out;
}

json::Json to_json(const NameCount& row) { return json::Json{{"name", row.name}, {"count", row.count}}; }

}  // namespace orvane::graph::context_store
