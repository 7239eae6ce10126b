// A running program's windows as an assistive technology reads them: the words of
// every accessible node of one process (the pages' own, which WebKit exposes too), and
// a press on the first node of a given name or accessible id. Walks stay in a budget.
#pragma once

#include <atspi/atspi.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_app::testing {

// The accessibility bus and registry of this whole process, started by the first test
// that reads one and kept until the process ends. libatspi connects once per process and
// keeps what it learnt of its first bus's registry for good, so a client that followed
// each test's own bus would find that registry gone in the second test. The fixture's
// own display and session bus are never this test's: those are set back at once.
inline const test_support::AtspiDesktop& process_accessibility_bus() {
  const auto now = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto display = now("DISPLAY"), wayland = now("WAYLAND_DISPLAY"), session = now("DBUS_SESSION_BUS_ADDRESS");
  static const test_support::AtspiDesktop shared;
  for (const auto& [name, value] :
       {std::pair{"DISPLAY", display}, {"WAYLAND_DISPLAY", wayland}, {"DBUS_SESSION_BUS_ADDRESS", session}}) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  return shared;
}

// This process's AT-SPI client, for one test: connected once to the process's
// accessibility bus, which the test's programs join while it lasts (AppHome::start hands
// them AT_SPI_BUS_ADDRESS). Made before the programs start.
class AtspiClient {
 public:
  AtspiClient() : address_("AT_SPI_BUS_ADDRESS", process_accessibility_bus().bus_address()) {
    static const int connected = atspi_init();
    status_ = connected;
  }
  AtspiClient(const AtspiClient&) = delete;
  AtspiClient& operator=(const AtspiClient&) = delete;

  // atspi_init's answer: 0 once connected.
  int status() const { return status_; }

 private:
  test_support::ScopedEnv address_;
  int status_ = -1;
};

// Calls `visit` on each accessible node of process `pid` until it answers true.
inline void walk_accessible(int pid, const std::function<bool(AtspiAccessible*)>& visit) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  atspi_accessible_clear_cache(desktop);
  bool done = false;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !done; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      std::vector<AtspiAccessible*> pending = {app};
      g_object_ref(app);
      for (int budget = 50000; !pending.empty() && budget > 0 && !done; --budget) {
        AtspiAccessible* node = pending.back();
        pending.pop_back();
        done = visit(node);
        const int children = done ? 0 : atspi_accessible_get_child_count(node, nullptr);
        for (int k = 0; k < children && k < 500; ++k)
          if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, k, nullptr)) pending.push_back(child);
        g_object_unref(node);
      }
      for (AtspiAccessible* left : pending) g_object_unref(left);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
}

// The names and texts of process `pid`'s nodes, one line each.
inline std::string accessible_words(int pid) {
  std::string words;
  walk_accessible(pid, [&](AtspiAccessible* node) {
    if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
      if (*name != '\0') words.append(name).push_back('\n');
      g_free(name);
    }
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
      const int length = atspi_text_get_character_count(text, nullptr);
      if (gchar* content = length > 0 ? atspi_text_get_text(text, 0, length, nullptr) : nullptr) {
        words.append(content).push_back('\n');
        g_free(content);
      }
      g_object_unref(text);
    }
    return false;
  });
  return words;
}

// Presses the first node of process `pid` named `name` (its first action); false while
// there is none.
inline bool press_accessible_named(int pid, const std::string& name) {
  bool pressed = false;
  walk_accessible(pid, [&](AtspiAccessible* node) {
    gchar* own = atspi_accessible_get_name(node, nullptr);
    const bool named = own != nullptr && name == own;
    g_free(own);
    if (!named) return false;
    if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
      pressed = atspi_action_do_action(action, 0, nullptr) != FALSE;
      g_object_unref(action);
    }
    return pressed;
  });
  return pressed;
}

// Presses the node of process `pid` whose accessible id is `id` (a menu bar item's);
// false while there is none.
inline bool press_accessible_id(int pid, const std::string& id) {
  bool pressed = false;
  walk_accessible(pid, [&](AtspiAccessible* node) {
    gchar* own = atspi_accessible_get_accessible_id(node, nullptr);
    const bool named = own != nullptr && id == own;
    g_free(own);
    if (!named) return false;
    if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
      pressed = atspi_action_do_action(action, 0, nullptr) != FALSE;
      g_object_unref(action);
    }
    return pressed;
  });
  return pressed;
}

}  // namespace orvane::desktop_app::testing
