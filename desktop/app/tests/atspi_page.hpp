// A running program's windows as an assistive technology reads them: the words of
// every accessible node of one process (the pages' own, which WebKit exposes too), and
// a press on the first node of a given name or accessible id, the same within one window
// of the process (the console, not the main window beside it). Walks stay in a budget.
// A page's node with an element id is also found without a walk of the page, as a
// program test on a loaded machine needs.
#pragma once

#include <atspi/atspi.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
    static const int connected = [] {
      const int status = atspi_init();
      // libatspi gives up on a call after 0.8 s, and a walk then passes over the node's
      // children as if it had none: on a machine busy with the whole suite a page's web
      // process answers later than that, and the test read a page with half its nodes.
      atspi_set_timeout(30'000, 60'000);
      return status;
    }();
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

// What a walk does after a node: goes into its children, passes over them, or ends.
enum class Walk { Descend, Pass, Stop };

// Calls `visit` on the accessible nodes of process `pid`, depth first, until it says
// Stop or `budget` nodes were visited.
inline void walk_nodes(int pid, const std::function<Walk(AtspiAccessible*)>& visit, int budget = 50000) {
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
      for (int left = budget; !pending.empty() && left > 0 && !done; --left) {
        AtspiAccessible* node = pending.back();
        pending.pop_back();
        const Walk next = visit(node);
        done = next == Walk::Stop;
        const int children = next == Walk::Descend ? atspi_accessible_get_child_count(node, nullptr) : 0;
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

// Calls `visit` on each accessible node of process `pid` until it answers true.
inline void walk_accessible(int pid, const std::function<bool(AtspiAccessible*)>& visit) {
  walk_nodes(pid, [&](AtspiAccessible* node) { return visit(node) ? Walk::Stop : Walk::Descend; });
}

// Adds the name and the text of `node` to `words`, a line each.
inline void append_words(AtspiAccessible* node, std::string& words) {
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
}

// The names and texts of process `pid`'s nodes, one line each.
inline std::string accessible_words(int pid) {
  std::string words;
  walk_accessible(pid, [&](AtspiAccessible* node) {
    append_words(node, words);
    return false;
  });
  return words;
}

// Nodes held for as long as the holder lives.
class HeldNodes {
 public:
  HeldNodes() = default;
  HeldNodes(HeldNodes&& other) noexcept : nodes_(std::exchange(other.nodes_, {})) {}
  HeldNodes& operator=(HeldNodes&&) = delete;
  HeldNodes(const HeldNodes&) = delete;
  ~HeldNodes() {
    for (AtspiAccessible* node : nodes_) g_object_unref(node);
  }
  // Takes over the reference the caller had.
  void take(AtspiAccessible* node) { nodes_.push_back(node); }
  const std::vector<AtspiAccessible*>& nodes() const { return nodes_; }
  bool empty() const { return nodes_.empty(); }

 private:
  std::vector<AtspiAccessible*> nodes_;
};

// The web documents of process `pid`'s windows: the windows are walked down to each
// document, never into one, so the walk is as short for a large page as for a small
// one. A page's nodes are then found by its documents' collections, one call a query,
// where a walk of every node makes a call a node and, on a loaded machine, can outlast
// what it looks for (a confirmation shown for seconds).
inline HeldNodes web_documents(int pid) {
  HeldNodes documents;
  walk_nodes(
      pid,
      [&](AtspiAccessible* node) {
        if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_DOCUMENT_WEB) return Walk::Descend;
        documents.take(static_cast<AtspiAccessible*>(g_object_ref(node)));
        return Walk::Pass;
      },
      2000);
  return documents;
}

// The nodes of `documents` whose element has the id `id` (a page's own id).
inline HeldNodes nodes_with_id(const HeldNodes& documents, const std::string& id) {
  HeldNodes found;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("id"), const_cast<char*>(id.c_str()));
  AtspiMatchRule* rule =
      atspi_match_rule_new(nullptr, ATSPI_Collection_MATCH_NONE, attributes, ATSPI_Collection_MATCH_ALL, nullptr,
                           ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
  g_hash_table_unref(attributes);
  for (AtspiAccessible* document : documents.nodes()) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(document);
    if (collection == nullptr) continue;
    GArray* matches =
        atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, nullptr);
    for (guint i = 0; matches != nullptr && i < matches->len; ++i) {
      // A node found again is the object libatspi made when it first saw it, holding the
      // interfaces and children the node had then; the events that bring them up to date
      // are dispatched by a main loop no test runs. Read afresh: a card first seen before
      // its page filled it kept no text, and a region no text interface, for minutes.
      AtspiAccessible* node = g_array_index(matches, AtspiAccessible*, i);
      atspi_accessible_clear_cache(node);
      found.take(node);
    }
    if (matches != nullptr) g_array_free(matches, TRUE);
    g_object_unref(collection);
  }
  g_object_unref(rule);
  return found;
}

// The words of `top` and of every node within it (a dialog and its paragraphs), one line
// each; a walk in a budget.
inline std::string words_within(AtspiAccessible* top) {
  std::string words;
  std::vector<AtspiAccessible*> pending = {static_cast<AtspiAccessible*>(g_object_ref(top))};
  for (int left = 5000; !pending.empty(); --left) {
    AtspiAccessible* node = pending.back();
    pending.pop_back();
    if (left > 0) {
      atspi_accessible_clear_cache(node);
      append_words(node, words);
      const int children = atspi_accessible_get_child_count(node, nullptr);
      for (int k = children - 1; k >= 0; --k)
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, k, nullptr)) pending.push_back(child);
    }
    g_object_unref(node);
  }
  return words;
}

// The names and texts of the nodes whose id is `id`, one line each. A text of an element
// the accessibility tree leaves out (a plain span or div) is part of its nearest ancestor's
// that it keeps (a landmark, a status). A node with children and no text of its own reads
// as the words within it: WebKit makes the main region so at times (no name, no text, on a
// busy machine in one run of twenty), and a read of its text alone saw nothing for minutes.
inline std::string words_of_id(const HeldNodes& documents, const std::string& id) {
  std::string words;
  const HeldNodes found = nodes_with_id(documents, id);
  for (AtspiAccessible* node : found.nodes()) {
    AtspiText* text = atspi_accessible_get_text_iface(node);
    if (text != nullptr) g_object_unref(text);
    if (text == nullptr && atspi_accessible_get_child_count(node, nullptr) > 0) words += words_within(node);
    else append_words(node, words);
  }
  return words;
}
inline std::string words_of_id(int pid, const std::string& id) { return words_of_id(web_documents(pid), id); }

// The words of the node whose id is `id` and of every node within it (a dialog and its
// paragraphs), one line each; a walk in a budget.
inline std::string words_within_id(int pid, const std::string& id) {
  std::string words;
  const HeldNodes found = nodes_with_id(web_documents(pid), id);
  for (AtspiAccessible* top : found.nodes()) words += words_within(top);
  return words;
}

// Presses the node of process `pid` whose id is `id` (its first action); false while
// there is none.
inline bool press_id(int pid, const std::string& id) {
  const HeldNodes found = nodes_with_id(web_documents(pid), id);
  if (found.empty()) return false;
  AtspiAction* action = atspi_accessible_get_action_iface(found.nodes().front());
  if (action == nullptr) return false;
  const bool pressed = atspi_action_do_action(action, 0, nullptr) != FALSE;
  g_object_unref(action);
  return pressed;
}

// Whether the node of process `pid` whose id is `id` has the keyboard focus, given it
// first when `give` says so.
inline bool focused_id(int pid, const std::string& id, bool give = false) {
  const HeldNodes found = nodes_with_id(web_documents(pid), id);
  if (found.empty()) return false;
  AtspiAccessible* node = found.nodes().front();
  if (give) {
    AtspiComponent* component = atspi_accessible_get_component_iface(node);
    if (component == nullptr) return false;
    (void)atspi_component_grab_focus(component, nullptr);
    g_object_unref(component);
  }
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool focused = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  if (states != nullptr) g_object_unref(states);
  return focused;
}

// Whether process `pid` has a node named `name`, looked at without acting on it.
inline bool has_accessible_named(int pid, const std::string& name) {
  bool found = false;
  walk_accessible(pid, [&](AtspiAccessible* node) {
    gchar* own = atspi_accessible_get_name(node, nullptr);
    found = own != nullptr && name == own;
    g_free(own);
    return found;
  });
  return found;
}

// Presses the first node of process `pid` whose name `named` accepts (its first
// action); false while there is none.
inline bool press_accessible_where(int pid, const std::function<bool(std::string_view)>& named) {
  bool pressed = false;
  walk_accessible(pid, [&](AtspiAccessible* node) {
    gchar* own = atspi_accessible_get_name(node, nullptr);
    const bool wanted = own != nullptr && named(own);
    g_free(own);
    if (!wanted) return false;
    if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
      pressed = atspi_action_do_action(action, 0, nullptr) != FALSE;
      g_object_unref(action);
    }
    return pressed;
  });
  return pressed;
}

// Presses the first node of process `pid` named `name`; false while there is none.
inline bool press_accessible_named(int pid, const std::string& name) {
  return press_accessible_where(pid, [&](std::string_view own) { return own == name; });
}

// Whether the node of process `pid` whose id is `id` (a switch, a box) is checked.
inline bool checked_id(int pid, const std::string& id) {
  const HeldNodes found = nodes_with_id(web_documents(pid), id);
  if (found.empty()) return false;
  AtspiStateSet* states = atspi_accessible_get_state_set(found.nodes().front());
  const bool checked = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
  if (states != nullptr) g_object_unref(states);
  return checked;
}

// Whether the node of process `pid` whose id is `id` (a button) can be pressed, as its
// enabled state says; none while there is no such node.
inline std::optional<bool> enabled_id(int pid, const std::string& id) {
  const HeldNodes found = nodes_with_id(web_documents(pid), id);
  if (found.empty()) return std::nullopt;
  AtspiStateSet* states = atspi_accessible_get_state_set(found.nodes().front());
  if (states == nullptr) return std::nullopt;
  const bool enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) != FALSE;
  g_object_unref(states);
  return enabled;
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

// Visits the nodes of process `pid`'s window titled `title` only (the console, not the
// main window beside it), as `walk_nodes` does.
inline void walk_window(int pid, const std::string& title, const std::function<Walk(AtspiAccessible*)>& visit) {
  walk_nodes(pid, [&](AtspiAccessible* node) {
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG) {
      gchar* name = atspi_accessible_get_name(node, nullptr);
      const bool wanted = name != nullptr && title == name;
      g_free(name);
      if (!wanted && role != ATSPI_ROLE_DIALOG) return Walk::Pass;
    }
    return visit(node);
  });
}

// The words of the window titled `title`, one line a node.
inline std::string window_words(int pid, const std::string& title) {
  std::string words;
  walk_window(pid, title, [&](AtspiAccessible* node) {
    append_words(node, words);
    return Walk::Descend;
  });
  return words;
}

// The first node of that window whose name `named` accepts, handed to `act`; false while
// there is none or `act` fails on each.
inline bool act_in_window(int pid, const std::string& title, const std::function<bool(std::string_view)>& named,
                          const std::function<bool(AtspiAccessible*)>& act) {
  bool done = false;
  walk_window(pid, title, [&](AtspiAccessible* node) {
    gchar* own = atspi_accessible_get_name(node, nullptr);
    const bool wanted = own != nullptr && named(own);
    g_free(own);
    if (wanted) done = act(node);
    return done ? Walk::Stop : Walk::Descend;
  });
  return done;
}

// Presses the node of that window named `name`.
inline bool press_in_window(int pid, const std::string& title, const std::string& name) {
  return act_in_window(
      pid, title, [&](std::string_view own) { return own == name; },
      [](AtspiAccessible* node) {
        AtspiAction* action = atspi_accessible_get_action_iface(node);
        if (action == nullptr) return false;
        const bool pressed = atspi_action_do_action(action, 0, nullptr) != FALSE;
        g_object_unref(action);
        return pressed;
      });
}

// Whether the node of that window named `name` (a button) can be pressed: true or false
// as its enabled state says, none while there is no such node.
inline std::optional<bool> enabled_in_window(int pid, const std::string& title, const std::string& name) {
  std::optional<bool> enabled;
  act_in_window(
      pid, title, [&](std::string_view own) { return own == name; },
      [&](AtspiAccessible* node) {
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        if (states == nullptr) return false;
        enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) != FALSE;
        g_object_unref(states);
        return true;
      });
  return enabled;
}

// Gives the keyboard focus to the node of that window whose name starts with `prefix`
// (a console row, named by its title and what follows it, which Enter opens).
inline bool focus_in_window(int pid, const std::string& title, const std::string& prefix) {
  return act_in_window(
      pid, title, [&](std::string_view own) { return own.starts_with(prefix); },
      [](AtspiAccessible* node) {
        AtspiComponent* component = atspi_accessible_get_component_iface(node);
        if (component == nullptr) return false;
        const bool focused = atspi_component_grab_focus(component, nullptr) != FALSE;
        g_object_unref(component);
        return focused;
      });
}

}  // namespace orvane::desktop_app::testing
