// The lid state from the ACPI button, else from logind over GIO. Neither may hold up a
// dictation start: the state files are tiny and read with a cap, and the bus call has
// its own time limit.
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/platform/lid.hpp"

namespace orvane::platform {
namespace {

// More lid buttons than any laptop has: the folder listing stays bounded.
constexpr int max_lids = 16;

// "state:      closed": the word after the colon.
std::optional<bool> read_state_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::array<char, 256> buffer{};
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (got <= 0) return std::nullopt;
  std::string_view text(buffer.data(), static_cast<std::size_t>(got));
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  text.remove_prefix(colon + 1);
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  text = text.substr(0, text.find_first_of(" \t\r\n"));
  if (text == "closed") return true;
  if (text == "open") return false;
  return std::nullopt;
}

// Closed when any lid says so; nothing when no state file answers.
std::optional<bool> acpi_lid_closed(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<bool> answer;
  int seen = 0;
  for (const auto end = std::filesystem::directory_iterator(); it != end && seen < max_lids; it.increment(ec), ++seen) {
    if (ec) break;
    const auto state = read_state_file(it->path() / "state");
    if (!state) continue;
    if (*state) return true;
    answer = false;
  }
  return answer;
}

bool logind_lid_closed(std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.login1.Manager", "LidClosed"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(timeout.count()), nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool closed = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return closed;
}

}  // namespace

bool laptop_lid_closed(const LidSources& sources) {
  if (const auto acpi = acpi_lid_closed(sources.acpi_lid_dir)) return *acpi;
  return sources.ask_logind && logind_lid_closed(sources.logind_timeout);
}

}  // namespace orvane::platform
