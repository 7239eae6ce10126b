#include "orvane/config/live_sections.hpp"
#include "orvane/config/toml_schema.hpp"

#include <algorithm>

namespace orvane::config {

using schema::field;

const schema::Record<LiveTranscriptConfig>& LiveTranscriptConfig::toml_schema() {
  using R = LiveTranscriptConfig;
  static const schema::Record<R> record{
      "LiveTranscriptConfig",
      {
          field("backend", &R::backend),
          field("model", &R::model),
          field("max_utterance_secs", &R::max_utterance_secs),
          field("save_wav", &R::save_wav),
          field("recording_sidecar", &R::recording_sidecar),
          field("reuse_on_stop", &R::reuse_on_stop),
          field("stop_drain_ms", &R::stop_drain_ms),
          field("recording_sidecar_default_migrated", &R::recording_sidecar_default_migrated),
          field("promote_on_stop", &R::promote_on_stop),
          field("shortcut_enabled", &R::shortcut_enabled),
          field("shortcut", &R::shortcut),
      }};
  return record;
}

const schema::Record<WebhookConfig>& WebhookConfig::toml_schema() {
  using R = WebhookConfig;
  static const schema::Record<R> record{
      "WebhookConfig",
      {
          field("id", &R::id),
          field("name", &R::name),
          field("url", &R::url),
          field("enabled", &R::enabled),
          field("secret_env", &R::secret_env),
      }};
  return record;
}

namespace {

// Unlike other lists of records, no webhooks means no `webhooks` key at all.
struct WebhooksCodec : schema::Codec<std::vector<WebhookConfig>> {
  static schema::Written write(const std::vector<WebhookConfig>& v, std::string_view key, schema::OutTable& out) {
    if (v.empty()) return {};
    return schema::Codec<std::vector<WebhookConfig>>::write(v, key, out);
  }
};

schema::Field<AutomationsConfig> webhooks_field() {
  return field<WebhooksCodec>("webhooks", &AutomationsConfig::webhooks);
}

}  // namespace

const schema::Record<AutomationsConfig>& AutomationsConfig::toml_schema() {
  using R = AutomationsConfig;
  static const schema::Record<R> record{
      "AutomationsConfig",
      {
          field("only_meetings", &R::only_meetings),
          field("min_duration_secs", &R::min_duration_secs),
          field("calendar_only", &R::calendar_only),
          field("match_any", &R::match_any),
          field("send_restricted", &R::send_restricted),
          webhooks_field(),
      }};
  return record;
}

bool webhook_id_is_valid(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace orvane::config
