// The message window: a notice shown as a small GTK message dialog when the desktop has
// no notification service. It belongs to no window, so it appears even while every
// window of the program is hidden; one shows at a time, in a corner of the work area that
// the program's other windows leave free, and it closes with its button or when what it
// tells of is over. And whether a window is the active one, which decides
// whether a notice is needed at all.
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/base/i18n.hpp"

#include "geometry.hpp"
#include "main_queue.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

using desktop_state::ShellResult;

namespace {

constexpr int notice_margin = 16;

// Forgets the shown notice once its window is gone, however it went; the slot may
// outlive the shell.
void forget_message(GtkWidget* dialog, gpointer data) {
  if (auto slot = static_cast<std::weak_ptr<void*>*>(data)->lock(); slot && *slot == dialog) *slot = nullptr;
}

void drop_slot(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<void*>*>(data); }

// The frames of the program's other shown windows, in GDK's pixels.
std::vector<GdkRectangle> shown_frames(GtkWidget* except) {
  std::vector<GdkRectangle> frames;
  GList* all = gtk_window_list_toplevels();
  for (GList* at = all; at != nullptr; at = at->next) {
    GtkWidget* window = GTK_WIDGET(at->data);
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (window == except || gdk == nullptr || !gtk_widget_get_visible(window)) continue;
    if (gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_TOPLEVEL) continue;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    frames.push_back(frame);
  }
  g_list_free(all);
  return frames;
}

// A notice stays up for as long as what it tells of (a whole recording): a corner of the
// work area clear of the libreta, the pill and the reminder at the top right, never the
// middle of the screen, where the note window's field is.
void place_in_a_free_corner(GtkWidget* dialog) {
  GdkMonitor* monitor = geometry::monitor_of_window(nullptr);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GtkRequisition size{};
  gtk_widget_get_preferred_size(dialog, nullptr, &size);
  const std::vector<GdkRectangle> shown = shown_frames(dialog);
  const geometry::CornerPlace corner = geometry::free_corner(area, size.width, size.height, shown, notice_margin);
  gtk_window_set_gravity(GTK_WINDOW(dialog), corner.gravity);
  gtk_window_move(GTK_WINDOW(dialog), corner.x, corner.y);
}

}  // namespace

ShellResult WindowShell::show_message(std::string_view title, std::string_view body) {
  // Posted, not waited for: a notice never holds up the thread that posts it. One notice
  // at a time: a new one takes the place of the one shown, so they never pile up.
  MainQueue::instance().push([slot = message_, title = std::string(title), body = std::string(body)] {
    if (*slot != nullptr) gtk_widget_destroy(GTK_WIDGET(*slot));
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                               body.c_str());
    // The button in the interface's language like the rest of the notice: GTK's own
    // follows the system's locale, not the one chosen in Settings.
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(base::i18n::tr("Close")).c_str(), GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // A notice, as a desktop notification, never takes the keyboard from the field the
    // user types in: the note window or libreta opened just before it among them.
    gtk_window_set_focus_on_map(GTK_WINDOW(dialog), FALSE);
    g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(forget_message), new std::weak_ptr<void*>(slot), drop_slot,
                          GConnectFlags{});
    *slot = dialog;
    place_in_a_free_corner(dialog);
    gtk_widget_show(dialog);
  });
  return {};
}

ShellResult WindowShell::close_message(std::string_view title) {
  // Queued behind any notice posted before it, so a notice shown just before this call
  // is closed too.
  MainQueue::instance().push([slot = message_, title = std::string(title)] {
    if (*slot == nullptr) return;
    const char* shown = gtk_window_get_title(GTK_WINDOW(*slot));
    if (shown != nullptr && title == shown) gtk_widget_destroy(GTK_WIDGET(*slot));
  });
  return {};
}

namespace {

struct PendingAnswer {
  std::function<void(bool)> answered;
  WindowShell* shell = nullptr;
  std::uint64_t key = 0;
};

}  // namespace

ShellResult WindowShell::ask_ok_cancel(std::string_view title, std::string_view message,
                                                      std::function<void(bool ok)> answered) {
  MainQueue::instance().push([this, alive = std::weak_ptr<int>(alive_), title = std::string(title),
                              message = std::string(message), answered = std::move(answered)]() mutable {
    if (alive.expired()) return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_OK_CANCEL, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    auto* pending = new PendingAnswer{std::move(answered), this, 0};
    pending->key = hold_question([dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* reply = static_cast<PendingAnswer*>(data);
                       reply->shell->drop_question(reply->key);
                       reply->answered(response == GTK_RESPONSE_OK);
                       delete reply;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
  });
  return {};
}

std::uint64_t WindowShell::hold_question(std::function<void()> cancel) {
  const std::uint64_t key = ++next_question_;
  open_questions_.emplace(key, std::move(cancel));
  return key;
}

void WindowShell::drop_question(std::uint64_t key) { open_questions_.erase(key); }

void WindowShell::cancel_open_questions() {
  // Each cancel answers through the dialog's own response, which drops its entry.
  while (!open_questions_.empty()) {
    auto cancel = std::move(open_questions_.begin()->second);
    open_questions_.erase(open_questions_.begin());
    cancel();
  }
}

std::expected<bool, desktop_state::DesktopError> WindowShell::is_focused(std::string_view label) const {
  bool active = false;
  auto asked = with_toplevel(label, [&](void* raw) -> ShellResult {
    if (raw == nullptr) return desktop_state::desktop_error("no window labelled " + std::string(label));
    active = has_keyboard(GTK_WINDOW(raw));
    return {};
  });
  if (!asked) return std::unexpected(asked.error());
  return active;
}

}  // namespace orvane::desktop_shell
