// The private X server and session bus the shell's real-toolkit tests run under, and
// the loop pump they wait with: one display per test program, as GTK starts once per
// process.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_shell::test {

struct Display {
  std::unique_ptr<orvane::test_support::Xvfb> xvfb;
  std::unique_ptr<orvane::test_support::DbusSession> bus;
  std::string failure;
};

inline Display& display() {
  static Display* d = [] {
    auto* d = new Display;
    try {
      d->xvfb = std::make_unique<orvane::test_support::Xvfb>();
      d->bus = std::make_unique<orvane::test_support::DbusSession>();
    } catch (const std::exception& e) {
      d->failure = e.what();
      return d;
    }
    ::setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check(nullptr, nullptr)) d->failure = "GTK could not open the display";
    return d;
  }();
  return *d;
}

// Runs the main context until `done` holds; WebKit starts slowly on a busy machine.
template <class P>
bool pump_until(P done, std::chrono::seconds limit = std::chrono::seconds(90)) {
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// The toplevel window titled `title`, if any.
inline GtkWindow* titled(std::string_view title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* at = all; at != nullptr; at = at->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(at->data));
    if (t != nullptr && title == t) found = GTK_WINDOW(at->data);
  }
  g_list_free(all);
  return found;
}

// Whether the window's `_NET_WM_STATE` holds `state` ("_NET_WM_STATE_ABOVE").
inline bool has_wm_state(GdkWindow* window, const char* state) {
  GdkAtom type{};
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(window, gdk_atom_intern("_NET_WM_STATE", FALSE), gdk_atom_intern("ATOM", FALSE), 0, 64, FALSE,
                        &type, &format, &length, &data))
    return false;
  bool held = false;
  const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
  for (gint i = 0; i < length / static_cast<gint>(sizeof(GdkAtom)); ++i)
    held = held || atoms[i] == gdk_atom_intern(state, FALSE);
  g_free(data);
  return held;
}

}  // namespace orvane::desktop_shell::test

#define REQUIRE_DISPLAY()                                                                        \
  do {                                                                                           \
    if (!::orvane::desktop_shell::test::display().failure.empty())                               \
      GTEST_SKIP() << "no display server: " << ::orvane::desktop_shell::test::display().failure; \
  } while (0)
