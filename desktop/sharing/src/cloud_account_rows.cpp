// cmd_cloud_open_web: the page may name a link, and only one inside the web
// application is opened; anything else is refused without reaching the opener.
#include "orvane/desktop_sharing/cloud_account_rows.hpp"

#include "orvane/base/error.hpp"
#include "orvane/desktop_accounts/cloud_account.hpp"
#include "orvane/desktop_sharing/cloud_sync.hpp"

namespace orvane::desktop_sharing::cloud_account {
namespace {

namespace dd = desktop_dispatch;

UserError sync_failed(std::string_view detail) {
  return cloud_user_error("cloud.sync_failed", detail, "cloud.open_web");
}

}  // namespace

bool inside_web_app(std::string_view url, std::string_view base) {
  if (base.empty()) return false;
  if (url == base) return true;
  return url.size() > base.size() && url.starts_with(base) && url[base.size()] == '/';
}

void bind_cloud_account_rows(dd::Rows& rows, CloudRowServices services) {
  rows.bind("cmd_cloud_open_web",
            dd::command(dd::optional_key<std::string>("url"),
                        [services](std::optional<std::string> url) -> std::expected<void, UserError> {
                          const std::string base = services.web_base ? services.web_base() : std::string();
                          // Without a web address there is nothing the page may open.
                          if (base.empty()) return std::unexpected(sync_failed("no web address is configured"));
                          const std::string target = url.value_or(base + "/");
                          if (!inside_web_app(target, base))
                            return std::unexpected(sync_failed("refused a link outside the web view"));
                          if (auto opened = services.open_link(target); !opened)
                            return std::unexpected(sync_failed(opened.error().detail()));
                          return {};
                        }));
}

}  // namespace orvane::desktop_sharing::cloud_account
