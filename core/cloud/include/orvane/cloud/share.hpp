// Share links of meetings: the payload a link publishes (`Content`, its compact JSON
// and hash), the link token, the owner name shown on the page, and the hosted
// service's share procedures with their answers. The times stay the service's text;
// nothing here computes with them. The payload is built from a note one layer up
// (orvane/cloud_sync/share_content.hpp), since that reads the meeting's sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json/record.hpp"
#include "orvane/cloud/cloud_api.hpp"
#include "orvane/cloud/random_hex.hpp"
#include "orvane/cloud/endpoint.hpp"

namespace orvane::cloud::cloud_share {

enum class ShareStatus : std::uint8_t { Active, Expired, Stopped };

// Which parts of the meeting the share shows. Closed: an unknown key fails, so a
// part the service shows that we would not know about never passes unnoticed.
struct Include {
  bool summary = false;
  bool decisions = false;
  bool action_items = false;
  bool notes = false;
  bool participants = false;
  bool transcript = false;

  static const json::Record<Include>& json_record();
  bool operator==(const Include&) const = default;
};

struct ShareView {
  std::string id;
  std::string meeting_client_id;
  ShareStatus status = ShareStatus::Active;
  std::optional<std::string> stop_reason;
  std::optional<std::string> title;
  Include include;
  std::optional<std::string> owner_name;
  std::string content_hash;
  std::int64_t revision = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> stopped_at;
  std::optional<std::int64_t> opens;
  std::optional<std::string> first_opened_at;

  static const json::Record<ShareView>& json_record();
  bool operator==(const ShareView&) const = default;
};

struct ShareList {
  std::optional<std::string> suggested_name;
  std::vector<ShareView> shares;

  static const json::Record<ShareList>& json_record();
  bool operator==(const ShareList&) const = default;
};

struct SharedActionItem {
  std::string text{};
  std::optional<std::string> owner{};
  std::optional<std::string> due{};
  bool done = false;
  bool operator==(const SharedActionItem&) const = default;
};

// What a link publishes; an absent part is left out of the JSON entirely. Every member
// has an initializer, so a caller may name only the fields it sets.
struct Content {
  std::uint8_t v = 1;
  std::string title{};
  std::optional<std::string> started_at{};
  std::optional<std::string> duration{};
  std::optional<std::string> summary{};
  std::optional<std::vector<std::string>> decisions{};
  std::optional<std::vector<SharedActionItem>> action_items{};
  std::optional<std::string> notes{};
  std::optional<std::vector<std::string>> participants{};
  std::optional<std::string> transcript{};

  // The members in field order, as `p_content` carries them.
  nlohmann::ordered_json to_json_value() const;
  // Compact, minimally escaped, non-ASCII as UTF-8 (bytes that are not UTF-8 become
  // U+FFFD, so writing never fails).
  std::string to_json() const;
  // SHA-256 of `to_json`, 64 lowercase hex digits: equal exactly when the JSON is.
  std::string hash() const;
  bool operator==(const Content&) const = default;
};

// Byte limits of the payload's texts, and of its lists' lengths.
inline constexpr std::size_t max_title_bytes = 500;
inline constexpr std::size_t max_item_bytes = 4000;
inline constexpr std::size_t max_owner_bytes = 160;
inline constexpr std::size_t max_due_bytes = 80;
inline constexpr std::size_t max_participant_bytes = 200;
inline constexpr std::size_t max_duration_bytes = 32;
inline constexpr std::size_t max_list_entries = 500;
inline constexpr std::string_view default_title = "Meeting notes";

// Trimmed of white space, then cut to at most `limit` bytes at a character boundary (a
// character that would cross the limit is dropped whole); the cut is not trimmed again.
std::string clip(std::string_view text, std::size_t limit);

// One line of a decisions or action-items section: a "- " or "* " bullet dropped, a
// "[x]"/"[X]" (done) or "[ ]" box taken off. None for a line that comes out empty,
// a bare bullet among them.
struct SectionItem {
  std::string text;
  bool done = false;
  bool operator==(const SectionItem&) const = default;
};
std::optional<SectionItem> parse_section_line(std::string_view line);

// The owner name a page may show: trimmed, its first 80 characters; none when that is
// empty or holds "@" (an address is never shown as a name) or a control character.
std::optional<std::string> display_name(const std::optional<std::string>& name);

// 32 random bytes in base64url without padding: 43 characters. `Local` "no randomness
// available" when the entropy source refuses.
std::expected<std::string, cloud_sync::CloudError> new_token(RandomSource source = system_random());

// The meeting's privacy class as the caller knows it. Only a normal meeting is ever
// published: the others are refused before anything is sent.
enum class ShareEligibility : std::uint8_t { Normal, Restricted, Excluded, NotMeeting };
enum class StopReason : std::uint8_t { Owner, Private, Deleted };

std::string_view eligibility_text(ShareEligibility eligibility);
std::string_view stop_reason_text(StopReason reason);

// The service's refusal of a share operation, read from the first "share." word of
// its message.
enum class ShareRefusal : std::uint8_t { Private, TooLarge, Exists, NotFound, RateLimited, Invalid };

struct ShareError {
  using Variant = std::variant<cloud_sync::CloudError, ShareRefusal>;

  ShareError(cloud_sync::CloudError error) : value(std::move(error)) {}
  ShareError(ShareRefusal refusal) : value(refusal) {}
  // The cloud failure's detail, or the refusal's word ("share.private", ...).
  std::string detail() const;

  Variant value;
};

// A `Server` failure whose first "share." word is one of the service's refusals
// becomes that refusal; anything else passes on unchanged.
ShareError share_error_from(cloud_sync::CloudError error);

struct CreateRequest {
  std::string meeting_client_id;
  std::string token;  // from `new_token`
  Content content;
  Include include;
  std::optional<std::uint32_t> expires_days;  // none: the link does not expire
  std::optional<std::string> owner_name;
  ShareEligibility eligibility = ShareEligibility::Normal;
};

// The share procedures, one authenticated call each, nothing retried.
struct ShareApi {
  cloud_sync::Endpoint endpoint;
  std::string access_token;

  // All of the user's shares without a client id.
  std::expected<ShareList, ShareError> list(const std::optional<std::string>& meeting_client_id) const;
  std::expected<ShareView, ShareError> create(const CreateRequest& request) const;
  std::expected<ShareView, ShareError> update(std::string_view share_id, const Content& content,
                                              const Include& include, const std::optional<std::string>& owner_name,
                                              ShareEligibility eligibility) const;
  std::expected<ShareView, ShareError> stop(std::string_view share_id, StopReason reason) const;
  // The number of shares stopped ("unreadable stop answer" unless a whole number ≥ 0).
  std::expected<std::uint64_t, ShareError> stop_all() const;
};

// The answer of `list_shares`, and of `create_share`, `update_share` or `stop_share`;
// a failure is `Failed` "unreadable <procedure> answer".
std::expected<ShareList, cloud_sync::CloudError> read_share_list(const json::Json& answer);
std::expected<ShareView, cloud_sync::CloudError> read_share_view(std::string_view procedure, const json::Json& answer);

nlohmann::json to_json(const Include& include);

}  // namespace orvane::cloud::cloud_share

namespace orvane::json {

template <>
struct EnumForms<cloud::cloud_share::ShareStatus> {
  static constexpr std::array<std::string_view, 3> forms = {"active", "expired", "stopped"};
};

}  // namespace orvane::json
