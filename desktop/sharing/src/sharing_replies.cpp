// The sharing replies' writers: the link record is the core view's keys followed by
// the desktop's two.
#include "orvane/desktop_sharing/sharing_replies.hpp"

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop_sharing::sharing {

const json::Record<ShareListResponse>& ShareListResponse::json_record() {
  static const json::Record<ShareListResponse> r{"ShareListResponse",
                                                 {
                                                     json::required("available", &ShareListResponse::available),
                                                     json::required("signed_in", &ShareListResponse::signed_in),
                                                     json::required("shares", &ShareListResponse::shares),
                                                 }};
  return r;
}

const json::Record<ShareStateResponse>& ShareStateResponse::json_record() {
  static const json::Record<ShareStateResponse> r{
      "ShareStateResponse",
      {
          json::required("available", &ShareStateResponse::available),
          json::required("signed_in", &ShareStateResponse::signed_in),
          json::required("eligibility", &ShareStateResponse::eligibility),
          json::optional_defaulted("suggested_name", &ShareStateResponse::suggested_name),
          json::required("include", &ShareStateResponse::include),
          json::required("has", &ShareStateResponse::has),
          json::optional_defaulted("share", &ShareStateResponse::share),
      }};
  return r;
}

}  // namespace orvane::desktop_sharing::sharing

namespace orvane::json {

using desktop_sharing::sharing::ShareLinkRecord;

namespace {

// The two keys the desktop adds; the view's own record skips them, this one the rest.
struct LinkExtras {
  std::optional<std::string> url;
  bool outdated = false;
  static const Record<LinkExtras>& json_record() {
    static const Record<LinkExtras> r{"ShareLinkRecord",
                                      {
                                          optional_defaulted("url", &LinkExtras::url),
                                          required("outdated", &LinkExtras::outdated),
                                      }};
    return r;
  }
};

}  // namespace

Read<ShareLinkRecord> Codec<ShareLinkRecord>::read(Reader& r) {
  auto any = read_any(r);
  if (!any) return std::unexpected(std::move(any.error()));
  auto view = read_parsed<cloud::cloud_share::ShareView>(*any);
  if (!view) return std::unexpected(std::move(view.error()));
  auto extras = read_parsed<LinkExtras>(*any);
  if (!extras) return std::unexpected(std::move(extras.error()));
  return ShareLinkRecord{std::move(*view), std::move(extras->url), extras->outdated};
}

Json Codec<ShareLinkRecord>::write(const ShareLinkRecord& v) {
  Json out = json::write(v.view);
  if (v.url)
    out["url"] = *v.url;
  else
    out["url"] = nullptr;
  out["outdated"] = v.outdated;
  return out;
}

}  // namespace orvane::json
