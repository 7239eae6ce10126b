// The share rows over the running program's cloud services: a refused session ends
// here and tells every window.
#include "orvane/desktop_sharing/share_links.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_sharing_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_sharing::sharing::bind_share_rows(rows, cloud_services(services));
}

}  // namespace orvane::desktop_app
