#include "orvane/cloud/share.hpp"

#include <openssl/evp.h>

#include <array>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::cloud::cloud_share {

const json::Record<Include>& Include::json_record() {
  static const json::Record<Include> r{"Include",
                                       {
                                           json::required("summary", &Include::summary),
                                           json::required("decisions", &Include::decisions),
                                           json::required("action_items", &Include::action_items),
                                           json::required("notes", &Include::notes),
                                           json::required("participants", &Include::participants),
                                           json::required("transcript", &Include::transcript),
                                       },
                                       json::Unknown::refuse};
  return r;
}

const json::Record<ShareView>& ShareView::json_record() {
  static const json::Record<ShareView> r{"ShareView",
                                         {
                                             json::required("id", &ShareView::id),
                                             json::required("meeting_client_id", &ShareView::meeting_client_id),
                                             json::required("status", &ShareView::status),
                                             json::optional_defaulted("stop_reason", &ShareView::stop_reason),
                                             json::optional_defaulted("title", &ShareView::title),
                                             json::required("include", &ShareView::include),
                                             json::optional_defaulted("owner_name", &ShareView::owner_name),
                                             json::required("content_hash", &ShareView::content_hash),
                                             json::required("revision", &ShareView::revision),
                                             json::required("created_at", &ShareView::created_at),
                                             json::required("updated_at", &ShareView::updated_at),
                                             json::optional_defaulted("expires_at", &ShareView::expires_at),
                                             json::optional_defaulted("stopped_at", &ShareView::stopped_at),
                                             json::optional_defaulted("opens", &ShareView::opens),
                                             json::optional_defaulted("first_opened_at", &ShareView::first_opened_at),
                                         }};
  return r;
}

const json::Record<ShareList>& ShareList::json_record() {
  static const json::Record<ShareList> r{"ShareList",
                                         {
                                             json::optional_defaulted("suggested_name", &ShareList::suggested_name),
                                             json::required("shares", &ShareList::shares),
                                         }};
  return r;
}

std::expected<ShareList, cloud_sync::CloudError> read_share_list(const json::Json& answer) {
  auto list = json::read_parsed<ShareList>(answer);
  if (!list) return std::unexpected(cloud_sync::CloudError::Failed{"unreadable list_shares answer"});
  return std::move(*list);
}

std::expected<ShareView, cloud_sync::CloudError> read_share_view(std::string_view procedure, const json::Json& answer) {
  auto view = json::read_parsed<ShareView>(answer);
  if (!view) return std::unexpected(cloud_sync::CloudError::Failed{fmt::format("unreadable {} answer", procedure)});
  return std::move(*view);
}


// The payload, the token and the owner name.

namespace {

constexpr std::size_t token_bytes = 32;
constexpr std::size_t max_name_chars = 80;

template <class T>
void put(nlohmann::ordered_json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

bool control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

nlohmann::ordered_json Content::to_json_value() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["v"] = v;
  out["title"] = title;
  put(out, "started_at", started_at);
  put(out, "duration", duration);
  put(out, "summary", summary);
  put(out, "decisions", decisions);
  if (action_items) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : *action_items) {
      nlohmann::ordered_json one = nlohmann::ordered_json::object();
      one["text"] = item.text;
      put(one, "owner", item.owner);
      put(one, "due", item.due);
      one["done"] = item.done;
      items.push_back(std::move(one));
    }
    out["action_items"] = std::move(items);
  }
  put(out, "notes", notes);
  put(out, "participants", participants);
  put(out, "transcript", transcript);
  return out;
}

std::string Content::to_json() const {
  // Replacing bad bytes is what keeps the dump from throwing on a note that is not UTF-8.
  return to_json_value().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string Content::hash() const {
  const std::string bytes = to_json();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return base::text::lower_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string clip(std::string_view text, std::size_t limit) {
  std::string_view trimmed = base::text::trim_raw(text);
  if (trimmed.size() <= limit) return std::string(trimmed);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
  return std::string(trimmed.substr(0, cut));
}

std::optional<SectionItem> parse_section_line(std::string_view line) {
  std::string_view rest = base::text::trim_raw(line);
  // A bare bullet is an empty list item, not an item reading "-".
  if (rest == "-" || rest == "*") return std::nullopt;
  if (rest.starts_with("- ") || rest.starts_with("* ")) rest.remove_prefix(2);
  SectionItem item;
  if (rest.starts_with("[x]") || rest.starts_with("[X]") || rest.starts_with("[ ]")) {
    item.done = rest[1] != ' ';
    rest = base::text::trim_raw(rest.substr(3));
  }
  if (rest.empty()) return std::nullopt;
  item.text = std::string(rest);
  return item;
}

std::optional<std::string> display_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string valid = base::text::to_valid_utf8(*name);
  const std::string_view trimmed = base::text::trim_white_space(valid);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < trimmed.size() && chars < max_name_chars; ++chars) {
    const auto scalar = base::text::decode(trimmed, at);
    if (scalar.value == U'@' || control_char(scalar.value)) return std::nullopt;
    out.append(trimmed.substr(at, scalar.size));
    at += scalar.size;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::expected<std::string, cloud_sync::CloudError> new_token(RandomSource source) {
  std::array<std::byte, token_bytes> bytes{};
  if (!fill_random(bytes, source)) return std::unexpected(cloud_sync::CloudError::Local{"no randomness available"});
  return base::text::base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The procedures.

namespace {

constexpr std::array<std::string_view, 4> eligibility_texts = {"normal", "restricted", "excluded", "not_meeting"};
constexpr std::array<std::string_view, 3> stop_reason_texts = {"owner", "private", "deleted"};
constexpr std::array<std::pair<std::string_view, ShareRefusal>, 7> refusal_words = {{
    {"share.private", ShareRefusal::Private},
    {"share.too_large", ShareRefusal::TooLarge},
    {"share.exists", ShareRefusal::Exists},
    {"share.not_found", ShareRefusal::NotFound},
    {"share.not_active", ShareRefusal::NotFound},
    {"share.rate_limited", ShareRefusal::RateLimited},
    {"share.invalid", ShareRefusal::Invalid},
}};
constexpr std::array<std::string_view, 6> refusal_details = {"share.private",   "share.too_large",
                                                             "share.exists",    "share.not_found",
                                                             "share.rate_limited", "share.invalid"};

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json content_value(const Content& content) { return nlohmann::json::parse(content.to_json()); }

std::expected<nlohmann::json, ShareError> call(const ShareApi& api, std::string_view procedure,
                                               const nlohmann::json& arguments) {
  auto answer = cloud_sync::rpc(api.endpoint, api.access_token, procedure, arguments);
  if (!answer) return std::unexpected(share_error_from(std::move(answer.error())));
  return std::move(*answer);
}

std::expected<ShareView, ShareError> view_call(const ShareApi& api, std::string_view procedure,
                                               const nlohmann::json& arguments) {
  auto answer = call(api, procedure, arguments);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto view = read_share_view(procedure, json::Json(*answer));
  if (!view) return std::unexpected(ShareError(std::move(view.error())));
  return std::move(*view);
}

}  // namespace

std::string_view eligibility_text(ShareEligibility eligibility) {
  return eligibility_texts[static_cast<std::size_t>(eligibility)];
}

std::string_view stop_reason_text(StopReason reason) { return stop_reason_texts[static_cast<std::size_t>(reason)]; }

std::string ShareError::detail() const {
  if (const auto* refusal = std::get_if<ShareRefusal>(&value)) return std::string(refusal_details[static_cast<std::size_t>(*refusal)]);
  return std::get<cloud_sync::CloudError>(value).detail();
}

ShareError share_error_from(cloud_sync::CloudError error) {
  const auto* server = std::get_if<cloud_sync::CloudError::Server>(&error.value);
  if (!server) return error;
  const std::string message = base::text::to_valid_utf8(server->message);
  for (const auto word : base::text::split_white_space(message)) {
    if (!word.starts_with("share.")) continue;
    for (const auto& [known, refusal] : refusal_words)
      if (word == known) return refusal;
    break;  // the first "share." word decides, even when it is not one we know
  }
  return error;
}

nlohmann::json to_json(const Include& include) {
  return {{"summary", include.summary},           {"decisions", include.decisions},
          {"action_items", include.action_items}, {"notes", include.notes},
          {"participants", include.participants}, {"transcript", include.transcript}};
}

std::expected<ShareList, ShareError> ShareApi::list(const std::optional<std::string>& meeting_client_id) const {
  auto answer = call(*this, "list_shares", {{"p_meeting", optional_text(meeting_client_id)}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto list = read_share_list(json::Json(*answer));
  if (!list) return std::unexpected(ShareError(std::move(list.error())));
  return std::move(*list);
}

std::expected<ShareView, ShareError> ShareApi::create(const CreateRequest& request) const {
  // Whatever the caller asks, a meeting that is not plainly shareable never leaves.
  if (request.eligibility != ShareEligibility::Normal) return std::unexpected(ShareRefusal::Private);
  const nlohmann::json arguments = {
      {"p_meeting", request.meeting_client_id},
      {"p_token", request.token},
      {"p_content", content_value(request.content)},
      {"p_include", to_json(request.include)},
      {"p_content_hash", request.content.hash()},
      {"p_expires_days", request.expires_days ? nlohmann::json(*request.expires_days) : nlohmann::json(nullptr)},
      {"p_owner_name", optional_text(request.owner_name)},
      {"p_eligibility", eligibility_text(request.eligibility)},
  };
  return view_call(*this, "create_share", arguments);
}

std::expected<ShareView, ShareError> ShareApi::update(std::string_view share_id, const Content& content,
                                                      const Include& include,
                                                      const std::optional<std::string>& owner_name,
                                                      ShareEligibility eligibility) const {
  if (eligibility != ShareEligibility::Normal) return std::unexpected(ShareRefusal::Private);
  const nlohmann::json arguments = {
      {"p_share", share_id},
      {"p_content", content_value(content)},
      {"p_include", to_json(include)},
      {"p_content_hash", content.hash()},
      {"p_owner_name", optional_text(owner_name)},
      {"p_eligibility", eligibility_text(eligibility)},
  };
  return view_call(*this, "update_share", arguments);
}

std::expected<ShareView, ShareError> ShareApi::stop(std::string_view share_id, StopReason reason) const {
  return view_call(*this, "stop_share", {{"p_share", share_id}, {"p_reason", stop_reason_text(reason)}});
}

std::expected<std::uint64_t, ShareError> ShareApi::stop_all() const {
  auto answer = call(*this, "stop_all_shares", nlohmann::json::object());
  if (!answer) return std::unexpected(std::move(answer.error()));
  const auto stopped = answer->is_object() ? answer->find("stopped") : answer->end();
  // nlohmann reads every non-negative whole number as unsigned; -1 and 3.0 are not.
  if (!answer->is_object() || stopped == answer->end() || !stopped->is_number_unsigned())
    return std::unexpected(ShareError(cloud_sync::CloudError::Failed{"unreadable stop answer"}));
  return stopped->get<std::uint64_t>();
}

}  // namespace orvane::cloud::cloud_share
