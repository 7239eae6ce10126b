// One window of a running program as an assistive technology reads it, found by its
// title among the program's windows: a press on the first node of a name, the focus
// given to one, the words of its nodes and whether a field has the keyboard focus, so that a
// button or field of one window is never taken for a namesake in another. Walks stay in
// a budget.
#pragma once

#include <atspi/atspi.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "atspi_page.hpp"

namespace orvane::desktop_app::testing {

inline bool has_name(AtspiAccessible* node, const std::string& name) {
  gchar* own = atspi_accessible_get_name(node, nullptr);
  const bool same = own != nullptr && name == own;
  g_free(own);
  return same;
}

// Calls `visit` on each accessible node of process `pid`'s window titled `title` until
// it answers true: one window's nodes, not those of the program's other windows.
inline void walk_window(int pid, const std::string& title, const std::function<bool(AtspiAccessible*)>& visit) {
  AtspiAccessible* root = atspi_get_desktop(0);
  atspi_accessible_clear_cache(root);
  bool done = false;
  const int apps = atspi_accessible_get_child_count(root, nullptr);
  for (int i = 0; i < apps && !done; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(root, i, nullptr);
    if (app == nullptr) continue;
    const int frames =
        static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid ? atspi_accessible_get_child_count(app, nullptr) : 0;
    for (int f = 0; f < frames && !done; ++f) {
      AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, f, nullptr);
      if (frame == nullptr) continue;
      if (!has_name(frame, title)) {
        g_object_unref(frame);
        continue;
      }
      done = true;
      std::vector<AtspiAccessible*> pending = {frame};
      for (int budget = 50000; !pending.empty() && budget > 0; --budget) {
        AtspiAccessible* at = pending.back();
        pending.pop_back();
        const bool stop = visit(at);
        const int children = stop ? 0 : atspi_accessible_get_child_count(at, nullptr);
        for (int k = 0; k < children && k < 500; ++k)
          if (AtspiAccessible* child = atspi_accessible_get_child_at_index(at, k, nullptr)) pending.push_back(child);
        g_object_unref(at);
        if (stop) break;
      }
      for (AtspiAccessible* left : pending) g_object_unref(left);
    }
    g_object_unref(app);
  }
  g_object_unref(root);
}

// Presses the first node named `name` in the window; false while there is none.
inline bool press_named_in(int pid, const std::string& title, const std::string& name) {
  bool pressed = false;
  walk_window(pid, title, [&](AtspiAccessible* node) {
    if (!has_name(node, name)) return false;
    if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
      pressed = atspi_action_do_action(action, 0, nullptr) != FALSE;
      g_object_unref(action);
    }
    return pressed;
  });
  return pressed;
}

// Gives the keyboard focus to the first focusable node named `name` in the window;
// false while there is none.
inline bool focus_named_in(int pid, const std::string& title, const std::string& name) {
  bool focused = false;
  walk_window(pid, title, [&](AtspiAccessible* node) {
    if (!has_name(node, name)) return false;
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
      focused = atspi_component_grab_focus(component, nullptr) != FALSE;
      g_object_unref(component);
    }
    return focused;
  });
  return focused;
}

// The names and texts of the window's nodes, one line each.
inline std::string words_in(int pid, const std::string& title) {
  std::string words;
  walk_window(pid, title, [&](AtspiAccessible* node) {
    append_words(node, words);
    return false;
  });
  return words;
}

// The editable node of a window that has the keyboard focus: its name and its text.
struct FocusedField {
  std::string name;
  std::string text;
  int caret = -1;  // in characters; -1 where the node says none
};

// The window's focused editable node, if one has the keyboard focus.
inline std::optional<FocusedField> focused_field_in(int pid, const std::string& title) {
  std::optional<FocusedField> field;
  walk_window(pid, title, [&](AtspiAccessible* node) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool focused = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) &&
                         atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
    if (states != nullptr) g_object_unref(states);
    if (!focused) return false;
    field.emplace();
    if (gchar* own = atspi_accessible_get_name(node, nullptr)) {
      field->name = own;
      g_free(own);
    }
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
      const int length = atspi_text_get_character_count(text, nullptr);
      if (gchar* content = length > 0 ? atspi_text_get_text(text, 0, length, nullptr) : nullptr) {
        field->text = content;
        g_free(content);
      }
      field->caret = atspi_text_get_caret_offset(text, nullptr);
      g_object_unref(text);
    }
    return true;
  });
  return field;
}

// Whether an editable node of the window has the keyboard focus.
inline bool editable_focused_in(int pid, const std::string& title) {
  bool focused = false;
  walk_window(pid, title, [&](AtspiAccessible* node) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    focused = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) &&
              atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
    if (states != nullptr) g_object_unref(states);
    return focused;
  });
  return focused;
}

}  // namespace orvane::desktop_app::testing
