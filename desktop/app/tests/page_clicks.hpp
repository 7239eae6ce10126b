// A click on a page's node that takes no accessible action (a menu's summary): the
// pointer's first button pressed on the middle of its first child, where the screen
// shows it.
#pragma once

#include <atspi/atspi.h>
#include <xcb/xtest.h>

#include <string>

#include "atspi_page.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app::testing {

// A click of the pointer's first button on the middle of the first child of the page's
// node whose id is `id` (a menu's summary, which takes no accessible action); false while
// there is none on the screen.
inline bool click_first_child(test_support::XcbClient& x, int pid, const std::string& id) {
  const HeldNodes found = nodes_with_id(web_documents(pid), id);
  if (found.empty()) return false;
  AtspiAccessible* child = atspi_accessible_get_child_at_index(found.nodes().front(), 0, nullptr);
  if (child == nullptr) return false;
  AtspiComponent* component = atspi_accessible_get_component_iface(child);
  AtspiRect* box = component != nullptr ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr) : nullptr;
  const bool shown = box != nullptr && box->width > 0 && box->height > 0;
  if (shown) {
    move_pointer(x, box->x + box->width / 2, box->y + box->height / 2);
    xcb_test_fake_input(x.connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(x.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    x.sync();
  }
  g_free(box);
  if (component != nullptr) g_object_unref(component);
  g_object_unref(child);
  return shown;
}

}  // namespace orvane::desktop_app::testing
