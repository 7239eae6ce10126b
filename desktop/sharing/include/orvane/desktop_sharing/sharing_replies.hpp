// What the sharing commands answer the pages: the list of all links and the state of
// one meeting's link, with the link record the service's view plus its page address and
// whether it shows an older version of the note. Every key is always written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/cloud/share.hpp"

namespace orvane::desktop_sharing::sharing {

// Whether a meeting may be shared, in the pages' words (the service has its own).
enum class ShareEligibility : std::uint8_t { Shareable, Private, OutOfCloud, NotMeeting };

// The service's view of a link, then `url` and `outdated`.
struct ShareLinkRecord {
  cloud::cloud_share::ShareView view;
  std::optional<std::string> url;
  bool outdated = false;
  bool operator==(const ShareLinkRecord&) const = default;
};

struct ShareListResponse {
  bool available = false;
  bool signed_in = false;
  std::vector<ShareLinkRecord> shares;

  static const json::Record<ShareListResponse>& json_record();
};

struct ShareStateResponse {
  bool available = false;
  bool signed_in = false;
  ShareEligibility eligibility = ShareEligibility::Shareable;
  std::optional<std::string> suggested_name;
  cloud::cloud_share::Include include;
  cloud::cloud_share::Include has;
  std::optional<ShareLinkRecord> share;

  static const json::Record<ShareStateResponse>& json_record();
};

}  // namespace orvane::desktop_sharing::sharing

namespace orvane::json {

template <>
struct EnumForms<desktop_sharing::sharing::ShareEligibility> {
  static constexpr std::array<std::string_view, 4> forms = {"shareable", "private", "out_of_cloud", "not_meeting"};
};

template <>
struct Codec<desktop_sharing::sharing::ShareLinkRecord> {
  static Read<desktop_sharing::sharing::ShareLinkRecord> read(Reader& r);
  static Json write(const desktop_sharing::sharing::ShareLinkRecord& v);
};

}  // namespace orvane::json
