// The GTK/WebKit window shell: windows, the page bridge, events and recovery.
#include "window_shell.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "bridge.hpp"
#include "geometry.hpp"
#include "hotkeys.hpp"
#include "kept_windows.hpp"
#include "main_queue.hpp"
#include "menu_bar.hpp"
#include "on_main.hpp"
#include "operations.hpp"
#include "rendering.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/desktop_assets/serve.hpp"
#include "orvane/desktop_state/links.hpp"
#include "orvane/platform/opener.hpp"
#include "orvane/storage/native_guard.hpp"
#include "web_storage.hpp"

namespace orvane::desktop_shell {

using desktop_state::DesktopError;
using desktop_state::MonitorArea;
using desktop_state::ShellResult;
using desktop_state::WindowSpec;

std::optional<ServedPage> embedded_page(std::string_view path) {
  auto asset = desktop_assets::serve(path);
  if (!asset) return std::nullopt;
  return ServedPage{std::move(asset->body), std::move(asset->mime_type)};
}

namespace dd = desktop_dispatch;

namespace {

auto log() { return base::diag::logger("orvane_desktop::shell"); }

std::string no_window(std::string_view label) { return fmt::format("no window labelled {}", label); }

// The pages' storage under the data directory (WebKit's default folders would take
// the umask's modes); in memory only without one, or when it cannot be made private.
WebKitWebContext* new_web_context(const std::filesystem::path& data_dir) {
  std::optional<WebStorage> storage;
  if (!data_dir.empty()) {
    std::optional<std::filesystem::path> legacy;
    if (const char* name = g_get_prgname(); name != nullptr && *name != '\0')
      legacy = std::filesystem::path(g_get_user_data_dir()) / name;
    auto prepared = prepare_web_storage(data_dir, legacy);
    if (prepared)
      storage = std::move(*prepared);
    else
      log()->warn("the pages' storage is kept in memory only: {}", prepared.error());
  }
  WebKitWebsiteDataManager* manager =
      storage ? webkit_website_data_manager_new("base-data-directory", storage->data.c_str(), "base-cache-directory",
                                                storage->cache.c_str(), nullptr)
              : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

struct WindowShell::Window {
  WindowShell* shell = nullptr;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* manager = nullptr;
  // Whether the current page has finished loading, and how many loads have started:
  // the liveness probe asks only a loaded page, and a load started since voids it.
  bool loaded = false;
  unsigned loads = 0;
};

// The signal handlers, friends of the shell.
struct Signals {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* window = static_cast<WindowShell::Window*>(data);
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "a message is JSON text");
      return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    std::string text(raw);
    g_free(raw);
    JSCContext* context = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    // The page's promise settles once: the sink is called at most once, on the main thread.
    auto settle = [context, reply](std::string answer) {
      JSCValue* result = jsc_value_new_string(context, answer.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    window->shell->handle_message(*window, std::move(text), std::move(settle));
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* window = static_cast<WindowShell::Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // A link for a new window is never a window of ours: links and mail go to the
      // desktop's handler, the rest nowhere.
      webkit_policy_decision_ignore(decision);
      const auto& opener = window->shell->options_.opener;
      if (opener && desktop_state::openable_link(target)) {
        if (auto opened = opener->open(target); !opened)
          log()->warn("window {}: could not open a link: {}", window->spec.label, opened.error().text());
      } else {
        log()->warn("window {}: a new-window link was not opened", window->spec.label);
      }
      return TRUE;
    }
    const auto page = page_key(target);
    if (page && window->shell->grants_.shows(window->spec.label, *page)) return FALSE;
    log()->warn("window {}: navigation away from its pages refused", window->spec.label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<WindowShell::Window*>(data);
    const auto& hook = window->shell->options_.on_window_event;
    return hook && hook(window->spec.label, WindowEvent::close_requested) ? TRUE : FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<WindowShell::Window*>(data);
    if (window->shell->closing_) return FALSE;
    if (const auto& hook = window->shell->options_.on_window_event) hook(window->spec.label, WindowEvent::focus_gained);
    if (window->spec.label == "main") window->shell->probe_main();
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<WindowShell::Window*>(data);
    if (window->shell->closing_) return FALSE;
    if (const auto& hook = window->shell->options_.on_window_event) hook(window->spec.label, WindowEvent::focus_lost);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<WindowShell::Window*>(data);
    WindowShell* shell = window->shell;
    const std::string label = window->spec.label;
    if (const auto& hook = shell->options_.on_window_event) hook(label, WindowEvent::destroyed);
    shell->forget(label);  // frees `window`
  }

  static void on_theme(GObject*, GParamSpec*, gpointer data) {
    auto* shell = static_cast<WindowShell*>(data);
    const auto& hook = shell->options_.on_window_event;
    if (!hook) return;
    std::vector<std::string> labels;
    for (const auto& [label, _] : shell->windows_) labels.push_back(label);
    for (const auto& label : labels) hook(label, WindowEvent::theme_changed);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<WindowShell::Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      window->loaded = false;
      ++window->loads;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      window->loaded = true;
      window->shell->run_page_script(*window);
    }
  }

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<WindowShell::Window*>(data);
    const std::string_view why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                                                                                       : "was ended by the program";
    // In the log a user sends: how often each view ended, and how it was rendering.
    const int ended = ++window->shell->ended_[window->spec.label];
    log()->warn("the web view of window {} ended unexpectedly ({}): {} time{} since the program started; {}",
                window->spec.label, why, ended, ended == 1 ? "" : "s",
                window->shell->software_ ? "compositing without acceleration (" + *window->shell->software_ + ")"
                                         : std::string("compositing on the GPU"));
    window->shell->recover_webview(window->spec.label, "ended unexpectedly");
  }

  static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<WindowShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto key = page_key(uri != nullptr ? uri : "");
    std::optional<ServedPage> page;
    if (key && shell->options_.pages) page = shell->options_.pages(*key);
    if (!page) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page %s", uri != nullptr ? uri : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* held = new std::string(std::move(page->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, page->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }
};

WindowShell::WindowShell(const ShellOptions& options, std::shared_ptr<WebviewTables> webviews)
    : options_(options),
      grants_(options.grants != nullptr ? *options.grants : dd::Grants::built_in()),
      webviews_(std::move(webviews)),
      key_(random_key()),
      policy_(options.content_security_policy),
      software_(software_rendering(rendering_facts())) {
  MainQueue::instance().open();
  if (software_) log()->info("no GPU for the web views ({}): they composite without acceleration", *software_);
  menu_bar_ = std::make_unique<MenuBar>();
  // The web processes WebKit starts inherit the umask: what they write is owner-only.
  const mode_t before = ::umask(077);
  ::umask(before | 077);
  umask_before_ = before;
  WebKitWebContext* context = new_web_context(options.data_dir);
  webkit_web_context_register_uri_scheme(context, std::string(scheme).c_str(), Signals::on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
  context_ = context;
  if (!options.window_state_file.empty()) kept_ = std::make_unique<KeptWindows>(options.window_state_file);
  if (GtkSettings* settings = gtk_settings_get_default()) {
    theme_handlers_[0] = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(Signals::on_theme), this);
    theme_handlers_[1] =
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(Signals::on_theme), this);
  }
}

WindowShell::~WindowShell() { close(); }

void WindowShell::keep_window_states() {
  if (kept_) kept_->finish();
}

void WindowShell::close() {
  if (closing_) return;
  closing_ = true;
  keep_window_states();
  while (!windows_.empty()) {
    GtkWidget* widget = windows_.begin()->second->window;
    gtk_widget_destroy(widget);  // on_destroy erases it
  }
  if (*message_ != nullptr) gtk_widget_destroy(GTK_WIDGET(*message_));  // its handler clears the slot
  tray_.reset();
  if (GtkSettings* settings = gtk_settings_get_default())
    for (gulong& id : theme_handlers_)
      if (id != 0) g_signal_handler_disconnect(settings, std::exchange(id, 0));
  g_object_unref(static_cast<WebKitWebContext*>(context_));
  context_ = nullptr;
  ::umask(static_cast<mode_t>(umask_before_));
}

WindowShell::Window* WindowShell::find(std::string_view label) const {
  const auto at = windows_.find(label);
  return at == windows_.end() ? nullptr : at->second.get();
}

ShellResult WindowShell::with_toplevel(std::string_view label,
                                                      std::function<ShellResult(void*)> step) const {
  return on_main([this, label = std::string(label), step = std::move(step)]() -> ShellResult {
    Window* w = find(label);
    return step(w != nullptr ? w->window : nullptr);
  });
}

void WindowShell::forget(std::string_view label) {
  {
    const std::lock_guard lock(labels_mutex_);
    labels_.erase(std::string(label));
  }
  const auto at = windows_.find(label);
  if (at == windows_.end()) return;
  g_object_unref(at->second->manager);
  windows_.erase(at);
}

ShellResult WindowShell::create_window(const WindowSpec& asked) {
  WindowSpec spec = asked;
  if (spec.label == "main" && !options_.main_page.empty()) spec.page = options_.main_page;
  return on_main([this, spec]() -> ShellResult {
    if (find(spec.label) != nullptr)
      return desktop_state::desktop_error(fmt::format("a window labelled {} exists", spec.label));
    if (grants_.window(spec.label) == nullptr)
      return desktop_state::desktop_error(fmt::format("no window labelled {} is known", spec.label));
    // A page may carry a query or fragment (the meeting reminder's token): its grant is
    // the page's own key, as for the navigations it makes later.
    const auto page = page_key(std::string(page_origin) + spec.page);
    if (!page || !grants_.shows(spec.label, *page))
      return desktop_state::desktop_error(fmt::format("{} is not a page of window {}", spec.page, spec.label));

    auto window = std::make_unique<Window>();
    window->shell = this;
    window->spec = spec;
    Window* w = window.get();

    w->manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(w->manager,
                                                                           std::string(handler_name).c_str(), nullptr);
    g_signal_connect(w->manager, "script-message-with-reply-received::pellum", G_CALLBACK(Signals::on_message), w);
    const std::string ours = std::string(page_origin) + "*";
    const gchar* allow[] = {ours.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(shell_script(key_, spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->manager, script);
    webkit_user_script_unref(script);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                           w->manager, "default-content-security-policy", policy_.c_str(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    // A page's new-window request always ends in the policy handler, which opens no
    // window: links go to the desktop's handler, everything else nowhere.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    if (software_)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(Signals::on_decide_policy), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(Signals::on_terminated), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(Signals::on_load_changed), w);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_title(gw, spec.title.c_str());
    gtk_window_set_default_size(gw, spec.width, spec.height);
    if (spec.min_width || spec.min_height) {
      GdkGeometry geometry{};
      geometry.min_width = spec.min_width.value_or(0);
      geometry.min_height = spec.min_height.value_or(0);
      gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gw, spec.resizable);
    gtk_window_set_decorated(gw, spec.decorations);
    // Floating windows (the Coach HUD) never take the keyboard from the user's window.
    gtk_window_set_accept_focus(gw, spec.accept_focus);
    gtk_window_set_focus_on_map(gw, spec.accept_focus && spec.focused);
    gtk_window_set_keep_above(gw, spec.always_on_top);
    if (spec.sticky) gtk_window_stick(gw);
    gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, spec.skip_taskbar);
    // Without a compositor nothing blends an RGBA window: it would show black where
    // the page is clear, so such a window stays opaque.
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    if (spec.transparent && gdk_screen_is_composited(screen)) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, visual);
      gtk_widget_set_app_paintable(w->window, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    if (spec.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    if (spec.x && spec.y) gtk_window_move(gw, *spec.x, *spec.y);
    if (kept_) kept_->restore(gw, spec.label, spec.resizable);
    // The view asks for 200 x 200 by itself; the small floating windows (the pill is
    // 58 high) would grow to it.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), 1, 1);
    if (spec.label == "main")
      menu_bar_->attach(w->window, w->view);
    else
      gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(Signals::on_delete), w);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(Signals::on_focus_in), w);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(Signals::on_focus_out), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(Signals::on_destroy), w);
    if (kept_) kept_->follow(gw, spec.label);

    windows_.emplace(spec.label, std::move(window));
    {
      const std::lock_guard lock(labels_mutex_);
      labels_.insert(spec.label);
    }
    webkit_web_view_load_uri(w->view, (std::string(page_origin) + spec.page).c_str());
    gtk_widget_show(GTK_WIDGET(w->view));
    if (spec.visible) {
      gtk_widget_show(w->window);
      if (spec.focused && spec.accept_focus) gtk_window_present(gw);
    }
    return {};
  });
}

bool WindowShell::has_window(std::string_view label) const {
  const std::lock_guard lock(labels_mutex_);
  return labels_.contains(label);
}

void WindowShell::show_application() {
  (void)on_main([this]() -> ShellResult {
    if (Window* w = find("main")) gtk_window_present(GTK_WINDOW(w->window));
    return {};
  });
}

namespace {

gboolean leave_the_bottom(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_keep_below(GTK_WINDOW(widget), FALSE);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(leave_the_bottom), nullptr);
  return FALSE;
}

// Mapped while asked not to take the focus on map, the window carries a user time of 0,
// which tells the window manager to leave the keyboard where it is; the window's own
// setting is back for its later presents. A manager stacks such a window on top, over
// the program the user works in: it is mapped kept below the others, and once shown
// goes back among them, which a manager does under the window that has the keyboard.
void show_without_focus(GtkWindow* window) {
  const gboolean focus_on_map = gtk_window_get_focus_on_map(window);
  gtk_window_set_focus_on_map(window, FALSE);
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) {
    gtk_window_set_keep_below(window, TRUE);
    g_signal_connect(window, "map-event", G_CALLBACK(leave_the_bottom), nullptr);
  }
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_set_focus_on_map(window, focus_on_map);
}

}  // namespace

#define ORVANE_WINDOW_STEP(name, body)                                                  \
  ShellResult WindowShell::name(std::string_view label) {                \
    return on_main([this, label = std::string(label)]() -> ShellResult { \
      Window* w = find(label);                                                          \
      if (w == nullptr) return desktop_state::desktop_error(no_window(label));          \
      GtkWindow* gw = GTK_WINDOW(w->window);                                            \
      (void)gw;                                                                         \
      body;                                                                             \
      return {};                                                                        \
    });                                                                                 \
  }

ORVANE_WINDOW_STEP(show_window, gtk_widget_show(w->window))
ORVANE_WINDOW_STEP(show_window_inactive, show_without_focus(gw))
ORVANE_WINDOW_STEP(hide_window, gtk_widget_hide(w->window))
ORVANE_WINDOW_STEP(focus_window, gtk_window_present(gw))
ORVANE_WINDOW_STEP(unminimize_window, gtk_window_deiconify(gw))
ORVANE_WINDOW_STEP(center_window, gtk_window_set_position(gw, GTK_WIN_POS_CENTER_ALWAYS);
                   gtk_window_set_position(gw, GTK_WIN_POS_NONE))
ORVANE_WINDOW_STEP(close_window, gtk_widget_destroy(w->window))

#undef ORVANE_WINDOW_STEP

std::expected<bool, DesktopError> WindowShell::is_minimized(std::string_view label) const {
  return on_main([this, label = std::string(label)]() -> std::expected<bool, DesktopError> {
    Window* w = find(label);
    if (w == nullptr) return desktop_state::desktop_error(no_window(label));
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

std::expected<bool, DesktopError> WindowShell::is_on_a_monitor(std::string_view label) const {
  return on_main([this, label = std::string(label)]() -> std::expected<bool, DesktopError> {
    Window* w = find(label);
    if (w == nullptr) return desktop_state::desktop_error(no_window(label));
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    GdkDisplay* display = gtk_widget_get_display(w->window);
    const GdkRectangle frame{x, y, width, height};
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle area{};
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
      if (gdk_rectangle_intersect(&frame, &area, nullptr)) return true;
    }
    return false;
  });
}

std::optional<MonitorArea> WindowShell::monitor_of(std::string_view label) const {
  return on_main([this, label = std::string(label)]() -> std::optional<MonitorArea> {
    Window* w = find(label);
    GdkMonitor* monitor = geometry::monitor_of_window(w != nullptr ? w->window : nullptr);
    if (monitor == nullptr) return std::nullopt;
    // GDK gives logical pixels; the HUD's placement works from physical ones.
    return geometry::physical(monitor, /*work_area=*/false);
  });
}

std::optional<std::string> WindowShell::theme() const {
  return on_main([]() -> std::optional<std::string> {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return std::nullopt;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    // Dark variants of a theme are named so ("Adwaita-dark", "Yaru-dark").
    std::string lowered = name != nullptr ? name : "";
    g_free(name);
    for (char& c : lowered) c = static_cast<char>(g_ascii_tolower(c));
    return prefer_dark || lowered.find("dark") != std::string::npos ? "dark" : "light";
  });
}

ShellResult WindowShell::emit(std::string_view event, std::string_view payload_json,
                                             std::optional<std::string_view> target) {
  if (!valid_event_name(event)) return desktop_state::desktop_error(fmt::format("{} is not an event name", event));
  const auto payload =
      nlohmann::json::parse(payload_json.empty() ? std::string_view("null") : payload_json, nullptr, false);
  if (payload.is_discarded()) return desktop_state::desktop_error(fmt::format("the payload of {} is not JSON", event));
  return deliver(event, payload.dump(), target);
}

ShellResult WindowShell::deliver(std::string_view event, const std::string& payload,
                                                std::optional<std::string_view> target) {
  if (target && !has_window(*target)) return desktop_state::desktop_error(no_window(*target));
  // Serialized once; every receiving view evaluates the same text. Through the queue
  // from every thread, the main one too, so each thread's events keep their order.
  auto script = std::make_shared<const std::string>(delivery_script(key_, event, payload));
  MainQueue::instance().push([this, alive = std::weak_ptr<int>(alive_), script,
                              target = target ? std::optional<std::string>(*target) : std::nullopt] {
    if (alive.expired()) return;
    for (const auto& [label, window] : windows_) {
      if (target && label != *target) continue;
      webkit_web_view_evaluate_javascript(window->view, script->data(), static_cast<gssize>(script->size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
}

void WindowShell::post_to_main(std::function<void()> job) { MainQueue::instance().push(std::move(job)); }

ShellResult WindowShell::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> job) {
  try {
    // The queue outlives the shell; the job is dropped once the shell is gone.
    std::thread([alive = std::weak_ptr<int>(alive_), delay, job = std::move(job)]() mutable {
      std::this_thread::sleep_for(delay);
      MainQueue::instance().push([alive = std::move(alive), job = std::move(job)] {
        if (!alive.expired()) job();
      });
    }).detach();
  } catch (const std::system_error& e) {
    return desktop_state::desktop_error(fmt::format("the timer could not start: {}", e.what()));
  }
  return {};
}

void WindowShell::request_exit(int code) {
  {
    const std::lock_guard lock(exit_mutex_);
    if (exit_code_) return;
    exit_code_ = code;
  }
  MainQueue::instance().push([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired() && on_exit_) on_exit_();
  });
}

std::optional<int> WindowShell::exit_code() const {
  const std::lock_guard lock(exit_mutex_);
  return exit_code_;
}

void WindowShell::handle_message(Window& window, std::string text, std::function<void(std::string)> reply) {
  const auto refuse = [&](const std::string& why) { reply(reply_text(dd::failure_text(why))); };
  const auto refused = [&](const dd::MessageError& e) {
    log()->warn("window {}: {}", window.spec.label, e.text());
    refuse(e.text());
  };
  // The sender is checked on the head, before a payload of any width is built.
  auto head = dd::read_head(text);
  if (!head) return refused(head.error());
  const char* uri = webkit_web_view_get_uri(window.view);
  if (auto checked = check_sender(grants_, window.spec.label, uri != nullptr ? uri : "", head->key, key_);
      !checked) {
    log()->warn("window {}: {}", window.spec.label, checked.error());
    return refuse("This page may not call the application");
  }
  auto message = dd::read_body(std::move(*head));
  if (!message) return refused(message.error());
  switch (message->kind) {
    case MessageKind::invoke: {
      const bool ours = message->name.starts_with("cmd_") || message->name.starts_with("palette_");
      if (!ours || options_.dispatcher == nullptr) return refuse(fmt::format("Command {} not found", message->name));
      // A task's answer arrives through the poster, on the main thread; an answer
      // given up elsewhere (a dropped task) is moved there first.
      auto sink = [reply = std::move(reply), trace = options_.trace_calls, label = window.spec.label,
                   name = message->name](dd::Answer answer) mutable {
        if (trace)
          std::fputs(fmt::format("[call] {} {} {}\n", label, name,
                                 answer.ok ? std::string("ok") : "error: " + answer.json.substr(0, 300))
                         .c_str(),
                     stderr);
        if (storage::native_guard::on_main_thread()) return reply(reply_text(answer));
        MainQueue::instance().push(
            [reply = std::move(reply), answer = std::move(answer)]() mutable { reply(reply_text(answer)); });
      };
      dd::Request request{message->name, std::move(message->payload), window.spec.label,
                          dd::Responder(std::move(sink), message->name)};
      options_.dispatcher->invoke(std::move(request));
      return;
    }
    case MessageKind::emit: {
      const auto* payload = std::get_if<nlohmann::json>(&message->payload);
      if (payload == nullptr || !valid_event_name(message->name) ||
          !grants_.may_emit(window.spec.label, message->name)) {
        log()->warn("window {} may not emit {}", window.spec.label, dd::page_supplied(message->name));
        return refuse(fmt::format("Event {} is not allowed in this window", message->name));
      }
      auto sent = deliver(message->name, payload->dump(), message->target);
      return reply(reply_text(sent ? dd::success("null") : dd::failure_text(sent.error().text())));
    }
    case MessageKind::operation: {
      const auto* args = std::get_if<nlohmann::json>(&message->payload);
      switch (operation_grant(message->name, window.spec.label)) {
        case OperationGrant::refused:
          log()->warn("window {} may not use {}", window.spec.label, dd::page_supplied(message->name));
          return refuse(operation_refused(message->name));
        case OperationGrant::unavailable:
          return refuse(operation_unavailable(message->name));
        case OperationGrant::granted:
          if (message->name.starts_with("dialog."))
            return open_dialog(window, message->name, args ? *args : nlohmann::json(), std::move(reply));
          return reply(reply_text(run_operation(window, message->name, args ? *args : nlohmann::json())));
      }
    }
  }
}

dd::Answer WindowShell::run_operation(Window& window, std::string_view name, const nlohmann::json& args) {
  GtkWindow* gw = GTK_WINDOW(window.window);
  const auto value = [](const nlohmann::json& v) { return dd::success(v.dump()); };
  if (name == "app.name") return value(options_.product_name);
  if (name == "app.version") return value(options_.version);
  if (name == "app.identifier") return value(options_.application_id);
  if (name == "window.title") return value(std::string(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : ""));
  if (name == "window.is_visible") return value(static_cast<bool>(gtk_widget_get_visible(window.window)));
  if (name == "window.is_focused") return value(has_keyboard(gw));
  if (name == "window.is_maximized") return value(static_cast<bool>(gtk_window_is_maximized(gw)));
  if (name == "window.is_minimized") {
    GdkWindow* gdk = gtk_widget_get_window(window.window);
    return value(gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  }
  if (name == "window.scale_factor") return value(gtk_widget_get_scale_factor(window.window));
  if (name == "window.inner_size") {
    const int scale = gtk_widget_get_scale_factor(window.window);
    return value(nlohmann::json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(window.view)) * scale},
                                {"height", gtk_widget_get_allocated_height(GTK_WIDGET(window.view)) * scale}});
  }
  if (name == "window.list") {
    nlohmann::json labels = nlohmann::json::array();
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return value(labels);
  }
  if (name == "window.close") {
    // After the answer: the page's promise settles before its view goes.
    MainQueue::instance().push([this, alive = std::weak_ptr<int>(alive_), label = window.spec.label] {
      if (!alive.expired()) (void)close_window(label);
    });
    return dd::success("null");
  }
  if (name == "window.start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window.window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return dd::failure_text("no pointer to drag with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
    return dd::success("null");
  }
  if (name == "opener.open") {
    const std::string target = args.is_object() && args.contains("target") && args["target"].is_string()
                                   ? args["target"].get<std::string>()
                                   : std::string();
    if (!desktop_state::openable_link(target)) return dd::failure_text(fmt::format("Not allowed to open {}", target));
    if (!options_.opener) return dd::failure_text("opener.open is not available on this platform");
    auto opened = options_.opener->open(target);
    return opened ? dd::success("null") : dd::failure_text(opened.error().text());
  }
  if (name == "opener.open_path") {
    const std::string path = args.is_object() && args.contains("path") && args["path"].is_string()
                                 ? args["path"].get<std::string>()
                                 : std::string();
    const std::filesystem::path roots[] = {options_.meetings_dir, options_.data_dir};
    auto allowed = desktop_state::openable_path(path, roots);
    if (!allowed) return dd::failure_text(fmt::format("Not allowed to open {}: {}", path, allowed.error().text()));
    if (!options_.opener) return dd::failure_text("opener.open_path is not available on this platform");
    auto opened = options_.opener->open(allowed->string());
    return opened ? dd::success("null") : dd::failure_text(opened.error().text());
  }
  // The operation forms of the bridge's emit and emitTo: {event, payload[, target]},
  // under the same grant an emit message has.
  if (name == "event.emit" || name == "event.emit_to") {
    const std::string event =
        args.is_object() && args.contains("event") && args["event"].is_string() ? args["event"].get<std::string>() : "";
    std::optional<std::string> target;
    if (name == "event.emit_to") {
      if (!args.is_object() || !args.contains("target") || !args["target"].is_string())
        return dd::failure_text("event.emit_to needs a target window");
      target = args["target"].get<std::string>();
    }
    if (!valid_event_name(event) || !grants_.may_emit(window.spec.label, event))
      return dd::failure_text(fmt::format("Event {} is not allowed in this window", event));
    const nlohmann::json payload = args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json();
    auto sent = deliver(event, payload.dump(), target);
    return sent ? dd::success("null") : dd::failure_text(sent.error().text());
  }
  // Listening happens in the page: the bridge keeps its handlers and the shell delivers
  // to them, so there is nothing for the shell to add or take away.
  if (name == "event.listen" || name == "event.unlisten")
    return dd::failure_text(fmt::format("{} is the page's own: use pellumShell.listen", name));
  // Every operation the shell grants has its form above; an unknown one is refused.
  return dd::failure_text(fmt::format("{} is not an operation of this shell", name));
}

namespace {

std::string text_arg(const nlohmann::json& args, const char* name, std::string fallback = {}) {
  if (!args.is_object()) return fallback;
  const auto at = args.find(name);
  return at != args.end() && at->is_string() ? at->get<std::string>() : fallback;
}

bool flag_arg(const nlohmann::json& args, const char* name) {
  if (!args.is_object()) return false;
  const auto at = args.find(name);
  return at != args.end() && at->is_boolean() && at->get<bool>();
}

// One dialog's pending answer: settled from its response signal, never from a nested loop.
struct PendingDialog {
  std::function<void(std::string)> reply;
  bool multiple = false;
};

}  // namespace

void WindowShell::open_dialog(Window& window, std::string_view name, const nlohmann::json& args,
                              std::function<void(std::string)> reply) {
  GtkWindow* parent = GTK_WINDOW(window.window);
  auto* pending = new PendingDialog{std::move(reply), flag_arg(args, "multiple")};
  if (name == "dialog.message") {
    // message, ask and confirm: "ok" (default), "okCancel" or "yesNo"; true for OK/Yes.
    const std::string kind = text_arg(args, "kind", "info");
    const std::string buttons = text_arg(args, "buttons", "ok");
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
    const GtkButtonsType set = buttons == "yesNo"      ? GTK_BUTTONS_YES_NO
                               : buttons == "okCancel" ? GTK_BUTTONS_OK_CANCEL
                                                       : GTK_BUTTONS_OK;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, set, "%s",
                                               text_arg(args, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text_arg(args, "title", options_.product_name).c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* p = static_cast<PendingDialog*>(data);
                       const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                       p->reply(reply_text(dd::success(yes ? "true" : "false")));
                       delete p;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
    return;
  }
  const bool save = name == "dialog.save";
  const GtkFileChooserAction action = save                          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : flag_arg(args, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(text_arg(args, "title").c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, !save && pending->multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (const std::string path = text_arg(args, "defaultPath"); !path.empty()) {
    const std::filesystem::path p(path);
    if (save) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    } else {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    }
  }
  if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
    for (const auto& f : args["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* p = static_cast<PendingDialog*>(data);
                     nlohmann::json value = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       nlohmann::json paths = nlohmann::json::array();
                       for (GSList* at = files; at != nullptr; at = at->next) {
                         paths.push_back(static_cast<const char*>(at->data));
                         g_free(at->data);
                       }
                       g_slist_free(files);
                       if (p->multiple)
                         value = paths;
                       else if (!paths.empty())
                         value = paths[0];
                     }
                     p->reply(reply_text(dd::success(value.dump())));
                     delete p;
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void WindowShell::probe_main(std::chrono::milliseconds delay, std::chrono::milliseconds patience) {
  Window* w = find("main");
  // A page still loading has not set up its answer yet: its silence means nothing.
  if (w == nullptr || !w->loaded) return;
  const auto start = webviews_->now();
  const unsigned loads = w->loads;
  static constexpr std::string_view ask =
      "if (window.pellumShell) window.pellumShell.invoke('cmd_webview_alive').catch(() => {});";
  const auto ask_main = [](const Window& w) {
    webkit_web_view_evaluate_javascript(w.view, ask.data(), static_cast<gssize>(ask.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  };
  ask_main(*w);
  // On the main thread, while the shell lives: the window "main" still showing the page
  // that was asked, or none (a load started since dropped the question with its page).
  const auto same_page = [this, loads]() -> const Window* {
    const Window* w = find("main");
    return w != nullptr && w->loaded && w->loads == loads ? w : nullptr;
  };
  try {
    std::thread([this, alive = std::weak_ptr<int>(alive_), start, delay, patience, tables = webviews_, ask_main, same_page] {
      std::this_thread::sleep_for(delay);
      if (tables->answered_since("main", start)) return;
      // Silent so far: asked once more, and given the patience a busy page needs.
      MainQueue::instance().push([alive, ask_main, same_page] {
        if (alive.expired()) return;
        if (const Window* w = same_page()) ask_main(*w);
      });
      std::this_thread::sleep_for(patience);
      if (tables->answered_since("main", start)) return;
      MainQueue::instance().push([this, alive, same_page] {
        if (alive.expired()) return;
        if (same_page() != nullptr) recover_webview("main", "did not answer after gaining focus");
      });
    }).detach();
  } catch (const std::system_error& e) {
    log()->warn("the liveness probe was skipped: {}", e.what());
  }
}

bool WindowShell::page_loaded(std::string_view label) const {
  const Window* w = find(label);
  return w != nullptr && w->loaded;
}

void WindowShell::recover_webview(std::string_view label, std::string_view reason) {
  const bool allowed = webviews_->reload_allowed(label);
  std::fprintf(stderr, "[pellum] web view '%.*s' %.*s; reload allowed: %s\n", static_cast<int>(label.size()),
               label.data(), static_cast<int>(reason.size()), reason.data(), allowed ? "true" : "false");
  if (!allowed) return;
  webviews_->mark_recovered(label);
  if (Window* w = find(label)) {
    ++reloads_[std::string(label)];
    webkit_web_view_reload(w->view);
  }
}

ShellResult WindowShell::terminate_web_process(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return desktop_state::desktop_error(no_window(label));
  webkit_web_view_terminate_web_process(w->view);
  return {};
}

ShellResult WindowShell::evaluate(std::string_view label, std::string script) {
  Window* w = find(label);
  if (w == nullptr) return desktop_state::desktop_error(no_window(label));
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

void WindowShell::run_page_script(Window& window) {
  if (page_script_run_ || options_.page_script.empty() || window.spec.label != options_.page_script_window) return;
  page_script_run_ = true;
  // The load can finish while the page's module scripts still run (WebKit reports it
  // with the document still "interactive"): the script starts once the page's own
  // scripts have, as a person's first click would.
  const std::string body =
      "if (document.readyState !== 'complete') await new Promise((ready) => window.addEventListener('load', ready, "
      "{ once: true }));\n" +
      options_.page_script;
  // Which load of which window the script runs in: a page reloaded while the script
  // waits takes the script's promise with it, and the script then runs again in the
  // new page instead of answering for one nobody sees.
  struct Run {
    WindowShell* shell;
    std::string label;
    unsigned loads;
  };
  webkit_web_view_call_async_javascript_function(
      window.view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Run> run(static_cast<Run*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::string line;
        if (value == nullptr) {
          const std::string message = error != nullptr ? error->message : "no value";
          if (error != nullptr) g_error_free(error);
          if (Window* now = run->shell->find(run->label); now != nullptr && now->loads != run->loads) {
            std::fputs(fmt::format("[page-script-rerun] the page was reloaded ({})\n", message).c_str(), stderr);
            run->shell->page_script_run_ = false;
            if (now->loaded) run->shell->run_page_script(*now);
            return;
          }
          line = "[page-script] failed: " + message;
        } else {
          gchar* json = jsc_value_to_json(value, 0);
          line = std::string("[page-script] ") + (json != nullptr ? json : "null");
          g_free(json);
          g_object_unref(value);
        }
        line += '\n';
        std::fputs(line.c_str(), stderr);
      },
      new Run{this, window.spec.label, window.loads});
}

ShellResult WindowShell::evaluate_value(
    std::string_view label, std::string script, std::function<void(std::expected<std::string, std::string>)> done) {
  Window* w = find(label);
  if (w == nullptr) return desktop_state::desktop_error(no_window(label));
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  webkit_web_view_evaluate_javascript(
      w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          std::string text = error != nullptr ? error->message : "the script gave no value";
          if (error != nullptr) g_error_free(error);
          (*done)(std::unexpected(std::move(text)));
          return;
        }
        // Undefined (and functions) have no JSON form.
        gchar* json = jsc_value_to_json(value, 0);
        std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(std::move(text));
      },
      new Done(std::move(done)));
  return {};
}

ShellResult WindowShell::snapshot(std::string_view label, std::filesystem::path png,
                                                 std::function<void(ShellResult)> done) {
  Window* w = find(label);
  if (w == nullptr) return desktop_state::desktop_error(no_window(label));
  struct Asked {
    std::filesystem::path png;
    std::function<void(ShellResult)> done;
  };
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (surface == nullptr) {
          std::string text = error != nullptr ? error->message : "no snapshot";
          if (error != nullptr) g_error_free(error);
          asked->done(desktop_state::desktop_error(std::move(text)));
          return;
        }
        // Written aside and renamed: a reader never finds half an image.
        const std::filesystem::path part = asked->png.string() + ".part";
        const cairo_status_t written = cairo_surface_write_to_png(surface, part.c_str());
        cairo_surface_destroy(surface);
        std::error_code ec;
        if (written == CAIRO_STATUS_SUCCESS) std::filesystem::rename(part, asked->png, ec);
        if (written != CAIRO_STATUS_SUCCESS || ec) {
          std::filesystem::remove(part, ec);
          asked->done(desktop_state::desktop_error(
              fmt::format("could not write {}: {}", asked->png.string(),
                          written != CAIRO_STATUS_SUCCESS ? cairo_status_to_string(written) : "rename failed")));
          return;
        }
        asked->done({});
      },
      new Asked{std::move(png), std::move(done)});
  return {};
}

ShellResult WindowShell::add_start_script(std::string_view label, std::string script) {
  Window* w = find(label);
  if (w == nullptr) return desktop_state::desktop_error(no_window(label));
  const std::string ours = std::string(page_origin) + "*";
  const gchar* allow[] = {ours.c_str(), nullptr};
  WebKitUserScript* added = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(w->manager, added);
  webkit_user_script_unref(added);
  return {};
}

ShellResult WindowShell::reload(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return desktop_state::desktop_error(no_window(label));
  webkit_web_view_reload(w->view);
  return {};
}

ShellResult WindowShell::add_echo_handler(std::string_view label, std::string_view name) {
  Window* w = find(label);
  if (w == nullptr) return desktop_state::desktop_error(no_window(label));
  const std::string handler(name);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->manager, handler.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(w->manager, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     webkit_script_message_reply_return_value(reply, value);
                     return TRUE;
                   }),
                   nullptr);
  return {};
}

bool WindowShell::gpu_compositing(std::string_view label) const {
  const Window* w = find(label);
  return w != nullptr && webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(w->view)) !=
                             WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

int WindowShell::reloads(std::string_view label) const {
  const auto at = reloads_.find(label);
  return at == reloads_.end() ? 0 : at->second;
}

// ---- The application menu bar ----

ShellResult WindowShell::set_app_menu(const desktop_state::main::AppMenu& menu,
                                                     std::function<void(std::string_view)> on_item,
                                                     std::function<void()> on_open) {
  return on_main(
      [this, menu, on_item = std::move(on_item), on_open = std::move(on_open)]() -> ShellResult {
        menu_bar_->set(menu, on_item, on_open);
        return {};
      });
}

ShellResult WindowShell::set_app_menu_entry(std::string_view id, std::string_view label, bool enabled) {
  return on_main([this, id = std::string(id), label = std::string(label), enabled]() -> ShellResult {
    if (!menu_bar_->set_entry(id, label, enabled))
      return desktop_state::desktop_error(fmt::format("no menu item {}", id));
    return {};
  });
}

std::vector<std::string> WindowShell::window_labels() const {
  const std::lock_guard lock(labels_mutex_);
  return {labels_.begin(), labels_.end()};
}

ShellResult WindowShell::open_link(std::string_view target) {
  const std::string link(target);
  if (!desktop_state::openable_link(link))
    return desktop_state::desktop_error(fmt::format("Not allowed to open {}", link));
  if (!options_.opener) return desktop_state::desktop_error("Pellum has no program to open links with.");
  if (auto opened = options_.opener->open(link); !opened) return desktop_state::desktop_error(opened.error().text());
  return {};
}

ShellResult WindowShell::open_folder(const std::filesystem::path& folder) {
  // The settings' own folder, links followed: the file manager is given a folder only.
  std::error_code ec;
  const std::filesystem::path resolved = folder.is_absolute() ? std::filesystem::canonical(folder, ec) : folder;
  if (!folder.is_absolute() || ec || !std::filesystem::is_directory(resolved, ec))
    return desktop_state::desktop_error(fmt::format("{} is not a folder", folder.string()));
  if (!options_.opener) return desktop_state::desktop_error("Pellum has no program to open folders with.");
  if (auto opened = options_.opener->open(resolved.string()); !opened)
    return desktop_state::desktop_error(opened.error().text());
  return {};
}

// ---- Window geometry, work area and zoom ----
// The toolkit's side is in geometry.cpp.

ShellResult WindowShell::set_window_position(std::string_view label, int x, int y) {
  return on_main([this, label = std::string(label), x, y]() -> ShellResult {
    Window* w = find(label);
    if (w == nullptr) return desktop_state::desktop_error(no_window(label));
    geometry::move_physical(w->window, x, y);
    return {};
  });
}

std::optional<MonitorArea> WindowShell::monitor_at(int x, int y) const {
  return on_main([x, y] { return geometry::monitor_at(x, y); });
}

std::optional<MonitorArea> WindowShell::primary_monitor() const {
  return on_main([] { return geometry::primary_monitor(); });
}

std::optional<MonitorArea> WindowShell::work_area() const {
  return on_main([] { return geometry::work_area(); });
}

}  // namespace orvane::desktop_shell
