// What the GTK 3 fixture programs of the accessibility tests share: each obeys one
// command a line on standard input and answers each with one line once the change is
// drawn, and on a display without a window manager makes its own window the active
// one. Header only: the fixtures are programs of their own and link GTK alone.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvane::test_support::gtk_fixture {

// Answers once the change is drawn and laid out: until then the program is busy and a
// reader's message may wait past its time-out.
inline void answer(const std::string& line) {
  while (gtk_events_pending()) gtk_main_iteration();
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Without a window manager the root's _NET_ACTIVE_WINDOW is ours to set. Under one the
// window may not be viewable yet, which the server refuses to focus: the manager then
// focuses it when it maps it.
inline void make_active(GtkWidget* window) {
  gtk_window_present(GTK_WINDOW(window));
  GdkWindow* gdk = gtk_widget_get_window(window);
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const Window xid = GDK_WINDOW_XID(gdk);
  gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
  XSetInputFocus(display, xid, RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&xid), 1);
  XSync(display, False);
}

using Obey = void (*)(const std::string& line);

inline gboolean on_input_line(GIOChannel* channel, GIOCondition condition, gpointer obey) {
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 && (condition & G_IO_IN) == 0) std::exit(0);
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) std::exit(0);
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  reinterpret_cast<Obey>(obey)(text);
  return G_SOURCE_CONTINUE;
}

// Hands `obey` each line of standard input, without its line end, on the main loop;
// the program ends with its input.
inline void obey_standard_input(Obey obey) {
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input_line,
                 reinterpret_cast<gpointer>(obey));
}

}  // namespace orvane::test_support::gtk_fixture
