// The share rows: each reads its arguments, does its work on the blocking pool and
// answers the preview, the meeting's share state or the overview, or rejects with a
// `UserError`.
#include <array>

#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/blocking_pool.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_sharing/cloud_sync.hpp"
#include "orvane/desktop_sharing/share_links.hpp"

namespace orvane::desktop_sharing::sharing {
namespace {

namespace dd = desktop_dispatch;
namespace cs = cloud::cloud_share;
using desktop_accounts::cloud_account::CloudServices;

constexpr std::array<const char*, 6> part_names = {"summary", "decisions", "action_items",
                                                   "notes",   "participants", "transcript"};

// The six parts as an object, each required (other keys are the page's business), or
// as the list of the chosen parts' names, which the share panel sends.
struct IncludeArgument {
  static json::Read<cs::Include> read(json::Reader& r) {
    auto any = json::read_any(r);
    if (!any) return std::unexpected(std::move(any.error()));
    json::Json parts = json::Json::object();
    if (any->is_array()) {
      for (const char* name : part_names) parts[name] = false;
      for (const auto& chosen : *any) {
        // An unknown name keeps its place, so the record's reader refuses it by name.
        if (!chosen.is_string() || !parts.contains(chosen.get_ref<const std::string&>()))
          return json::read_parsed<cs::Include>(*any);
        parts[chosen.get<std::string>()] = true;
      }
      return json::read_parsed<cs::Include>(parts);
    }
    if (!any->is_object()) return json::read_parsed<cs::Include>(*any);
    for (const char* name : part_names)
      if (any->contains(name)) parts[name] = (*any)[name];
    return json::read_parsed<cs::Include>(parts);
  }
};

auto include_key() { return dd::key<cs::Include, IncludeArgument>("include"); }

// The work on the pool; a job that did not finish is "interrupted".
template <class F>
auto pooled(const CloudServices& services, F work) -> std::invoke_result_t<F&> {
  auto done = desktop_accounts::cloud_account::on_blocking_pool(services, std::move(work));
  if (!done) return std::unexpected(cloud_account::cloud_user_error("cloud.share_failed", "interrupted", "share"));
  return std::move(*done);
}

}  // namespace

void bind_share_rows(dd::Rows& rows, CloudServices services) {
  rows.bind("cmd_share_preview", dd::command(dd::key<std::string>("meetingPath"), include_key(),
                                             [services](const std::string& path, const cs::Include& include) {
                                               return pooled(services, [&]() -> std::expected<json::Json, UserError> {
                                                 auto meeting = read_shareable_meeting(path, services.settings->load());
                                                 if (!meeting) return std::unexpected(std::move(meeting.error()));
                                                 auto content = share_content(*meeting, include);
                                                 if (!content) return std::unexpected(std::move(content.error()));
                                                 return content->to_json_value();
                                               });
                                             }));
  rows.bind("cmd_share_create",
            dd::command(dd::key<std::string>("meetingPath"), include_key(),
                        dd::optional_key<std::uint32_t>("expiresDays"), dd::optional_key<std::string>("ownerName"),
                        [services](const std::string& path, const cs::Include& include,
                                   std::optional<std::uint32_t> days, const std::optional<std::string>& owner) {
                          return pooled(services, [&] { return create_share(services, path, include, days, owner); });
                        }));
  rows.bind("cmd_share_update",
            dd::command(dd::key<std::string>("meetingPath"), include_key(), dd::optional_key<std::string>("ownerName"),
                        [services](const std::string& path, const cs::Include& include,
                                   const std::optional<std::string>& owner) {
                          return pooled(services, [&] { return update_share(services, path, include, owner); });
                        }));
  rows.bind("cmd_share_state", dd::command(dd::key<std::string>("meetingPath"), [services](const std::string& path) {
              return pooled(services, [&] { return share_state(services, path); });
            }));
  rows.bind("cmd_share_list",
            dd::command([services] { return pooled(services, [&] { return share_overview(services); }); }));
  rows.bind("cmd_share_stop_link", dd::command(dd::key<std::string>("shareId"), [services](const std::string& id) {
              return pooled(services, [&] { return stop_link(services, id); });
            }));
  rows.bind("cmd_share_stop_all",
            dd::command([services] { return pooled(services, [&] { return stop_all_links(services); }); }));
  rows.bind("cmd_share_stop", dd::command(dd::key<std::string>("meetingPath"), [services](const std::string& path) {
              return pooled(services, [&] { return stop_meeting_share(services, path); });
            }));
}

}  // namespace orvane::desktop_sharing::sharing
