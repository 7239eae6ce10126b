// What has the keyboard focus in the application's active window: GTK's focus widget,
// and inside a web view the page's `document.activeElement`, read by a script. X11
// only: under Wayland the answer is that it is not available.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"

#include "main_queue.hpp"
#include "orvane/storage/native_guard.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

using desktop_state::Shell;

namespace {

using Focused = std::expected<std::optional<Shell::FocusedElement>, desktop_state::DesktopError>;
using Role = Shell::FocusRole;

// A page's focused element as {role, editable} and a text field's {value, start, end}
// (up to 16,384 UTF-16 units); null when the page itself has it.
constexpr std::string_view focus_script = R"JS((() => {
  const e = document.activeElement;
  if (!e || e === document.body || e === document.documentElement) return null;
  const editable = !e.readOnly && !e.disabled;
  if (e.isContentEditable) return { role: "text_area", editable: true };
  const words = (role) => {
    const shown = { role, editable };
    if (e.value.length <= 16384 && e.selectionStart !== null)
      Object.assign(shown, { value: e.value, start: e.selectionStart, end: e.selectionEnd });
    return shown;
  };
  const tag = e.tagName.toLowerCase();
  if (tag === "textarea") return words("text_area");
  if (tag !== "input") return { role: "other", editable: false };
  const type = (e.getAttribute("type") || "text").toLowerCase();
  if (e.getAttribute("role") === "combobox" || e.hasAttribute("list")) return words("combo_box");
  if (type === "search") return words("search_field");
  if (["text", "email", "url", "tel", "number"].includes(type)) return words("text_field");
  return { role: "other", editable: false };
})())JS";

// How long a page may take to say what it has focused.
constexpr auto page_answer_limit = std::chrono::seconds(2);

Focused from_page(const std::string& json) {
  const auto value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) return desktop_state::desktop_error("the page's answer is not a description of an element");
  const std::string role = value.value("role", "");
  Shell::FocusedElement element;
  element.role = role == "text_field"     ? Role::text_field
                 : role == "search_field" ? Role::search_field
                 : role == "text_area"    ? Role::text_area
                 : role == "combo_box"    ? Role::combo_box
                                          : Role::other;
  element.value_settable = value.value("editable", false);
  const auto text = value.find("value");
  const auto start = value.find("start");
  const auto end = value.find("end");
  if (text != value.end() && text->is_string() && start != value.end() && start->is_number_integer() &&
      end != value.end() && end->is_number_integer())
    element.text = Shell::FocusedText{text->get<std::string>(), start->get<std::int64_t>(), end->get<std::int64_t>()};
  return element;
}

Shell::FocusedElement native(GtkWidget* widget) {
  Shell::FocusedElement element;
  if (GTK_IS_ENTRY(widget)) {
    // A password entry hides its text: not a field to type dictation into.
    if (!gtk_entry_get_visibility(GTK_ENTRY(widget))) return element;
    const bool in_combo = GTK_IS_COMBO_BOX(gtk_widget_get_parent(widget));
    element.role = GTK_IS_SEARCH_ENTRY(widget) ? Role::search_field : in_combo ? Role::combo_box : Role::text_field;
    element.value_settable = gtk_editable_get_editable(GTK_EDITABLE(widget));
  } else if (GTK_IS_TEXT_VIEW(widget)) {
    element.role = Role::text_area;
    element.value_settable = gtk_text_view_get_editable(GTK_TEXT_VIEW(widget));
  }
  return element;
}

GtkWidget* active_focus() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* focus = nullptr;
  bool active = false;
  for (GList* at = toplevels; at != nullptr && !active; at = at->next) {
    GtkWindow* window = GTK_WINDOW(at->data);
    if (!has_keyboard(window)) continue;
    active = true;
    focus = gtk_window_get_focus(window);
  }
  g_list_free(toplevels);
  return focus;
}

// On the main thread: answers through `done`, at once or once the page has answered.
void read_focus(std::function<void(Focused)> done) {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    done(desktop_state::desktop_error("Reading the focused element is not available under Wayland."));
    return;
  }
  GtkWidget* focus = active_focus();
  if (focus == nullptr) return done(std::nullopt);
  if (!WEBKIT_IS_WEB_VIEW(focus)) return done(native(focus));
  using Done = std::function<void(Focused)>;
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(focus), focus_script.data(), static_cast<gssize>(focus_script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          std::string text = error != nullptr ? error->message : "the page gave no answer";
          if (error != nullptr) g_error_free(error);
          return (*done)(desktop_state::desktop_error("the page could not be asked: " + text));
        }
        gchar* json = jsc_value_to_json(value, 0);
        const std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(from_page(text));
      },
      new Done(std::move(done)));
}

}  // namespace

bool has_keyboard(GtkWindow* window) {
  if (gtk_window_is_active(window)) return true;
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* own = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (own == nullptr || !gtk_widget_get_mapped(widget) || !GDK_IS_X11_DISPLAY(display)) return false;
  // A grab sends the focused window a FocusOut but leaves the input focus where it is.
  ::Window focus = None;
  int revert = 0;
  gdk_x11_display_error_trap_push(display);
  XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (focus == None || focus == PointerRoot) return false;
  if (focus == GDK_WINDOW_XID(own)) return true;
  GdkWindow* holder = gdk_x11_window_lookup_for_display(display, focus);
  return holder != nullptr && gdk_window_get_toplevel(holder) == own;
}

std::expected<std::optional<Shell::FocusedElement>, desktop_state::DesktopError>
WindowShell::focused_element() const {
  auto answer = std::make_shared<std::promise<Focused>>();
  auto result = answer->get_future();
  auto ask = [answer] { read_focus([answer](Focused focused) { answer->set_value(std::move(focused)); }); };
  const auto deadline = std::chrono::steady_clock::now() + page_answer_limit;
  if (storage::native_guard::on_main_thread()) {
    // The page answers through the main loop, so it runs here until then.
    ask();
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    MainQueue::instance().push(std::move(ask));
    (void)result.wait_until(deadline);
  }
  if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return desktop_state::desktop_error("the window did not say what has the focus in time");
  try {
    return result.get();
  } catch (const std::future_error&) {
    return desktop_state::desktop_error("the window shell has stopped");
  }
}

}  // namespace orvane::desktop_shell
