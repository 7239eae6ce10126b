// The notification service's stand-in over GIO: Notify and CloseNotification, on a main
// context of its own.
#include "orvane/test_support/notification_service.hpp"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace orvane::test_support {

namespace {

constexpr const char* introspection = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

}  // namespace

struct NotificationService::State {
  mutable std::mutex mutex;
  std::vector<Notice> notices;
  std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> held;  // answered later, in order
  std::size_t unanswered = 0;
  bool hold = false;
  std::atomic<bool> owned{false};
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  void run();
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  // On the service's thread, the lock not held.
  void answer_all_held();
};

void NotificationService::State::run() {
  g_main_context_push_thread_default(context);
  // A connection of its own: the process's shared one would stay on this test's bus
  // after it is gone, and a later test in the process would meet it.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus =
      address == nullptr
          ? nullptr
          : g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
  g_free(address);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  if (bus != nullptr) {
    static const GDBusInterfaceVTable vtable = {&State::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned.store(result == 1);  // the primary owner
      g_variant_unref(reply);
    }
  }
  g_main_loop_run(loop);
  // Held answers go unanswered: their callers see the connection close.
  for (auto& [invocation, id] : held) g_object_unref(invocation);
  held.clear();
  g_dbus_node_info_unref(node);
  if (bus != nullptr) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(context);
}

void NotificationService::State::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                         gpointer data) {
  auto* self = static_cast<State*>(data);
  if (g_strcmp0(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    {
      const std::lock_guard lock(self->mutex);
      for (Notice& notice : self->notices)
        if (notice.id == id) notice.closed = true;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  g_variant_get_child(parameters, 3, "&s", &summary);
  g_variant_get_child(parameters, 4, "&s", &body);
  std::uint32_t id = 0;
  bool hold = false;
  {
    const std::lock_guard lock(self->mutex);
    id = static_cast<std::uint32_t>(self->notices.size() + 1);
    self->notices.push_back({id, summary, body, false, self->unanswered});
    hold = self->hold;
    if (hold) {
      ++self->unanswered;
      self->held.emplace_back(invocation, id);
    }
  }
  if (!hold) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

void NotificationService::State::answer_all_held() {
  std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> answering;
  {
    const std::lock_guard lock(mutex);
    answering.swap(held);
    unanswered = 0;
  }
  for (auto& [invocation, id] : answering) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

NotificationService::NotificationService() : state_(std::make_shared<State>()) {
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  state_->thread = std::thread([state = state_] { state->run(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state_->owned.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

NotificationService::~NotificationService() {
  g_main_loop_quit(state_->loop);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

bool NotificationService::owned() const { return state_->owned.load(); }

std::vector<NotificationService::Notice> NotificationService::received() const {
  const std::lock_guard lock(state_->mutex);
  return state_->notices;
}

std::vector<NotificationService::Notice> NotificationService::shown() const {
  std::vector<Notice> open;
  for (Notice& notice : received())
    if (!notice.closed) open.push_back(std::move(notice));
  return open;
}

void NotificationService::hold_answers(bool hold) {
  {
    const std::lock_guard lock(state_->mutex);
    state_->hold = hold;
  }
  if (!hold) answer_held();
}

void NotificationService::answer_held() {
  g_main_context_invoke(
      state_->context,
      +[](gpointer data) -> gboolean {
        static_cast<State*>(data)->answer_all_held();
        return G_SOURCE_REMOVE;
      },
      state_.get());
}

std::size_t NotificationService::held() const {
  const std::lock_guard lock(state_->mutex);
  return state_->held.size();
}

}  // namespace orvane::test_support
