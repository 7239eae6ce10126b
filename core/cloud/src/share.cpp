#include "share.hpp"

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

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

std::expected<ShareList, std::string> read_share_list(const json::Json& answer) {
  auto list = json::read_parsed<ShareList>(answer);
  if (!list) return std::unexpected("unreadable list_shares answer");
  return std::move(*list);
}

std::expected<ShareView, std::string> read_share_view(std::string_view procedure, const json::Json& answer) {
  auto view = json::read_parsed<ShareView>(answer);
  if (!view) return std::unexpected(fmt::format("unreadable {} answer", procedure));
  return std::move(*view);
}

}  // namespace orvane::cloud::cloud_share
