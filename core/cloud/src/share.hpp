// Share links of meetings as the hosted service's share procedures answer them. The
// times stay the service's text; nothing here computes with them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"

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

// The answer of `list_shares`, and of `create_share`, `update_share` or `stop_share`;
// a failure is "unreadable <procedure> answer".
std::expected<ShareList, std::string> read_share_list(const json::Json& answer);
std::expected<ShareView, std::string> read_share_view(std::string_view procedure, const json::Json& answer);

}  // namespace orvane::cloud::cloud_share

namespace orvane::json {

template <>
struct EnumForms<cloud::cloud_share::ShareStatus> {
  static constexpr std::array<std::string_view, 3> forms = {"active", "expired", "stopped"};
};

}  // namespace orvane::json
