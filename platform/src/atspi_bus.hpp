// The accessibility bus as both AT-SPI readers reach it: one GDBus connection of the
// process's own, made again when the bus changes, and bounded method calls on it.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::atspi {

inline constexpr const char* accessible_iface = "org.a11y.atspi.Accessible";
inline constexpr const char* registry = "org.a11y.atspi.Registry";
inline constexpr const char* root_path = "/org/a11y/atspi/accessible/root";
inline constexpr const char* null_path = "/org/a11y/atspi/null";

struct Unref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
using Variant = std::unique_ptr<GVariant, Unref>;
using Bus = std::unique_ptr<GDBusConnection, Unref>;

Bus connect(const char* address);

// One method call; none when it failed or took longer than `timeout_ms`.
Variant call(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* method,
             GVariant* arguments, const char* reply_type, int timeout_ms);

// One property of an object; none when it failed or took longer than `timeout_ms`.
Variant property(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* key,
                 int timeout_ms);

// The process id owning a connection on the bus; none when the bus cannot say.
std::optional<std::uint32_t> owner_pid(GDBusConnection* bus, const char* name, int timeout_ms);

// An object on the bus: the connection that owns it and its path.
struct Object {
  std::string name;
  std::string path;
};

// An object's first `limit` children, leaving out placeholders on the null path.
std::vector<Object> children(GDBusConnection* bus, const char* name, const char* path, std::size_t limit,
                             int timeout_ms);

// An object's state set as bits by AtspiStateType; none when it did not answer.
std::optional<std::uint64_t> states(GDBusConnection* bus, const char* name, const char* path, int timeout_ms);

// The process's one connection to the accessibility bus; every use holds the lock.
class A11yBus {
 public:
  // The connection, after asking the session bus whether the accessibility bus is up
  // and enabled; null when it is off or cannot be reached.
  GDBusConnection* get();
  // The connection as last made, without asking the session bus again.
  GDBusConnection* current() { return bus_ && !g_dbus_connection_is_closed(bus_.get()) ? bus_.get() : nullptr; }
  std::mutex lock;

 private:
  Bus bus_;
  std::string address_;
};

A11yBus& a11y();

}  // namespace orvane::platform::atspi
