// Call applications' windows over AT-SPI2, on the accessibility bus connection the
// text-field layer uses (atspi_bus.hpp). The readers above ask by the attribute names
// they were written for; here each becomes what AT-SPI offers:
//   "AXWindows"        the application's visible top-level children
//   "AXChildren"       the element's children
//   "AXTitle"          its accessible name (a window's title, a label's text)
//   "AXDescription"    its accessible description
//   "AXRole"           AT-SPI's role name ("frame", "label", "push button", ...)
//   "AXIdentifier"     its accessible id, else the "id" object attribute web engines
//                      give an element from its page
//   "AXDOMClassList"   the words of the "class" object attribute web engines give
// "AXSubrole" has no counterpart, and neither has "AXValue": the text an element shows
// is its name on AT-SPI, and its Text interface would cost three more messages per node
// for the same words. Both answer none, which the readers above take as absent; so does
// "AXManualAccessibility": toolkits build their trees once the bus is enabled.
#include <atspi/atspi-constants.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "atspi_bus.hpp"
#include "orvane/platform/call_windows.hpp"

namespace orvane::platform {

namespace {

using atspi::a11y;
using atspi::accessible_iface;
using atspi::Variant;

// Until an application's element is given a time-out of its own.
constexpr int default_timeout_ms = 250;
// Listing applications asks each one its name: a hung one must not hold up the rest.
constexpr int listing_timeout_ms = 100;
constexpr std::size_t child_budget = 512;
// Handles are made afresh for every reading; this bounds a caller that never lists.
constexpr std::size_t handle_budget = 20000;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

using atspi::Object;

// What one element's properties said, read in one message when first asked.
struct Properties {
  std::uint64_t id = 0;
  std::optional<std::string> name, description, accessible_id;
  std::optional<std::int32_t> child_count;
  bool attributes_read = false;
  std::map<std::string, std::string> attributes;
};

std::optional<std::string> text_of(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value, nullptr));
}

std::vector<Object> children_of(GDBusConnection* bus, const Object& of, int timeout_ms) {
  return atspi::children(bus, of.name.c_str(), of.path.c_str(), child_budget, timeout_ms);
}

std::optional<std::uint64_t> states_of(GDBusConnection* bus, const Object& of, int timeout_ms) {
  return atspi::states(bus, of.name.c_str(), of.path.c_str(), timeout_ms);
}

const Object registry_root{atspi::registry, atspi::root_path};

class AtspiCallWindows final : public Accessibility {
 public:
  bool is_trusted() override {
    const std::lock_guard lock(a11y().lock);
    GDBusConnection* bus = a11y().get();
    if (bus == nullptr) return false;
    // The bus alone is not enough: without its registry no application is listed.
    return static_cast<bool>(atspi::call(bus, atspi::registry, atspi::root_path, accessible_iface, "GetChildren",
                                         nullptr, "(a(so))", listing_timeout_ms));
  }

  // Only applications that could hold a call are listed, with the identifier the
  // readers know them by: the others would be skipped above anyway, and each costs
  // messages.
  std::vector<RunningApp> running_applications() override {
    const std::lock_guard lock(a11y().lock);
    forget();
    std::vector<RunningApp> out;
    GDBusConnection* bus = a11y().get();
    if (bus == nullptr) return out;
    for (const Object& app : children_of(bus, registry_root, listing_timeout_ms)) {
      const Variant name =
          atspi::property(bus, app.name.c_str(), app.path.c_str(), accessible_iface, "Name", listing_timeout_ms);
      const std::optional<std::string> text = text_of(name.get());
      std::optional<std::string> identifier = text ? call_app_identifier(*text) : std::nullopt;
      if (!identifier) continue;
      const auto pid = atspi::owner_pid(bus, app.name.c_str(), listing_timeout_ms);
      if (!pid || *pid <= 1 || static_cast<pid_t>(*pid) == ::getpid()) continue;
      out.push_back(RunningApp{static_cast<int>(*pid), std::move(identifier)});
    }
    return out;
  }

  // This process is refused: a synchronous call into our own process deadlocks.
  std::optional<AxElement> application_element(int pid) override {
    if (pid <= 1 || pid == ::getpid()) return std::nullopt;
    const std::lock_guard lock(a11y().lock);
    GDBusConnection* bus = a11y().current();
    if (bus == nullptr) return std::nullopt;
    for (const Object& app : children_of(bus, registry_root, listing_timeout_ms)) {
      if (atspi::owner_pid(bus, app.name.c_str(), listing_timeout_ms) == static_cast<std::uint32_t>(pid))
        return handle(app);
    }
    return std::nullopt;
  }

  // The time-out holds for every element of the same application.
  void set_messaging_timeout(AxElement element, double seconds) override {
    const std::lock_guard lock(a11y().lock);
    const Object* object = find(element);
    if (object == nullptr) return;
    timeouts_[object->name] = std::clamp(static_cast<int>(seconds * 1000), 1, 60000);
  }

  void set_manual_accessibility(AxElement) override {}

  std::optional<std::string> string_attribute(AxElement element, std::string_view name) override {
    const std::lock_guard lock(a11y().lock);
    GDBusConnection* bus = a11y().current();
    const Object* object = find(element);
    if (bus == nullptr || object == nullptr) return std::nullopt;
    if (name == "AXRole") return role_name(bus, *object);
    if (name != "AXTitle" && name != "AXDescription" && name != "AXIdentifier") return std::nullopt;
    const Properties& p = properties(bus, element, *object);
    if (name == "AXTitle") return p.name;
    if (name == "AXDescription") return p.description;
    if (p.accessible_id && !p.accessible_id->empty()) return p.accessible_id;
    return attribute(bus, element, *object, "id");
  }

  std::optional<std::vector<std::optional<std::string>>> string_list_attribute(AxElement element,
                                                                               std::string_view name) override {
    if (name != "AXDOMClassList") return std::nullopt;
    const std::lock_guard lock(a11y().lock);
    GDBusConnection* bus = a11y().current();
    const Object* object = find(element);
    if (bus == nullptr || object == nullptr) return std::nullopt;
    const std::optional<std::string> classes = attribute(bus, element, *object, "class");
    if (!classes) return std::nullopt;
    std::vector<std::optional<std::string>> out;
    for (std::size_t at = 0; at < classes->size();) {
      const std::size_t start = classes->find_first_not_of(" \t\n\r\f", at);
      if (start == std::string::npos) break;
      const std::size_t end = std::min(classes->find_first_of(" \t\n\r\f", start), classes->size());
      out.emplace_back(classes->substr(start, end - start));
      at = end;
    }
    return out;
  }

  std::optional<std::vector<AxElement>> element_list_attribute(AxElement element, std::string_view name) override {
    if (name != "AXWindows" && name != "AXChildren") return std::nullopt;
    const std::lock_guard lock(a11y().lock);
    GDBusConnection* bus = a11y().current();
    const Object* found = find(element);
    if (bus == nullptr || found == nullptr) return std::nullopt;
    const Object object = *found;  // handles below may grow the table
    const int timeout = timeout_of(object);
    std::vector<AxElement> out;
    if (name == "AXChildren") {
      // A leaf's count came with its properties: no message for its children.
      if (properties(bus, element, object).child_count == 0) return out;
      for (const Object& child : children_of(bus, object, timeout)) out.push_back(handle(child));
      return out;
    }
    // A hidden window shows no one; a minimised one stays visible and is read.
    for (const Object& window : children_of(bus, object, timeout)) {
      const auto bits = states_of(bus, window, timeout);
      if (bits && ((*bits >> ATSPI_STATE_VISIBLE) & 1U) != 0) out.push_back(handle(window));
    }
    return out;
  }

 private:
  // Every reading starts by listing the applications; the handles of the one before
  // are let go then.
  void forget() {
    objects_.clear();
    ids_.clear();
    timeouts_.clear();
    cached_ = Properties{};
  }

  AxElement handle(const Object& object) {
    if (objects_.size() >= handle_budget) forget();
    const auto [at, fresh] = ids_.try_emplace({object.name, object.path}, objects_.size() + 1);
    if (fresh) objects_.push_back(object);
    return AxElement{at->second};
  }

  const Object* find(AxElement element) const {
    if (element.id == 0 || element.id > objects_.size()) return nullptr;
    return &objects_[element.id - 1];
  }

  int timeout_of(const Object& object) const {
    const auto found = timeouts_.find(object.name);
    return found == timeouts_.end() ? default_timeout_ms : found->second;
  }

  // The element's properties in one message; the readers ask an element's attributes
  // one after another, so the last element's answer is kept.
  Properties& properties(GDBusConnection* bus, AxElement element, const Object& object) {
    if (cached_.id == element.id) return cached_;
    cached_ = Properties{};
    cached_.id = element.id;
    const Variant reply = atspi::call(bus, object.name.c_str(), object.path.c_str(), "org.freedesktop.DBus.Properties",
                                      "GetAll", g_variant_new("(s)", accessible_iface), "(a{sv})", timeout_of(object));
    if (!reply) return cached_;
    GVariant* all = g_variant_get_child_value(reply.get(), 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, all);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      const std::string_view k(key);
      if (k == "Name") cached_.name = text_of(value);
      else if (k == "Description") cached_.description = text_of(value);
      else if (k == "AccessibleId") cached_.accessible_id = text_of(value);
      else if (k == "ChildCount" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        cached_.child_count = g_variant_get_int32(value);
      g_variant_unref(value);
    }
    g_variant_unref(all);
    return cached_;
  }

  std::optional<std::string> attribute(GDBusConnection* bus, AxElement element, const Object& object,
                                       const std::string& key) {
    Properties& p = properties(bus, element, object);
    if (!p.attributes_read) {
      p.attributes_read = true;
      const Variant reply = atspi::call(bus, object.name.c_str(), object.path.c_str(), accessible_iface,
                                        "GetAttributes", nullptr, "(a{ss})", timeout_of(object));
      if (reply) {
        GVariant* all = g_variant_get_child_value(reply.get(), 0);
        GVariantIter iter;
        g_variant_iter_init(&iter, all);
        const gchar* k = nullptr;
        const gchar* v = nullptr;
        while (g_variant_iter_next(&iter, "{&s&s}", &k, &v)) p.attributes.emplace(k, v);
        g_variant_unref(all);
      }
    }
    const auto found = p.attributes.find(key);
    return found == p.attributes.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

  std::optional<std::string> role_name(GDBusConnection* bus, const Object& object) const {
    const Variant reply = atspi::call(bus, object.name.c_str(), object.path.c_str(), accessible_iface, "GetRoleName",
                                      nullptr, "(s)", timeout_of(object));
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text);
  }

  std::vector<Object> objects_;  // by id - 1
  std::map<std::pair<std::string, std::string>, std::uint64_t> ids_;
  std::map<std::string, int> timeouts_;  // by owning connection
  Properties cached_;
};

struct Known {
  std::string_view name;
  std::string_view identifier;
};

// The names call applications and browsers give themselves on AT-SPI (their program
// or product names), lower-cased.
constexpr std::array<Known, 21> known_applications = {{
    {"zoom", "us.zoom.xos"},
    {"zoom workplace", "us.zoom.xos"},
    {"teams-for-linux", "com.microsoft.teams"},
    {"microsoft teams", "com.microsoft.teams"},
    {"microsoft teams - preview", "com.microsoft.teams"},
    {"teams", "com.microsoft.teams"},
    {"google chrome", "com.google.chrome"},
    {"google-chrome", "com.google.chrome"},
    {"chrome", "com.google.chrome"},
    {"chromium", "org.chromium.chromium"},
    {"chromium-browser", "org.chromium.chromium"},
    {"brave", "com.brave.browser"},
    {"brave browser", "com.brave.browser"},
    {"brave-browser", "com.brave.browser"},
    {"microsoft edge", "com.microsoft.edgemac"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"vivaldi", "com.vivaldi.vivaldi"},
    {"opera", "com.operasoftware.opera"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"mozilla firefox", "org.mozilla.firefox"},
}};

}  // namespace

std::optional<std::string> call_app_identifier(std::string_view application_name) {
  std::string_view name = application_name;
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  const std::string lower = ascii_lower(name);
  for (const Known& known : known_applications) {
    if (lower == known.name) return std::string(known.identifier);
  }
  return std::nullopt;
}

Accessibility& system_accessibility() {
  static AtspiCallWindows layer;
  return layer;
}

}  // namespace orvane::platform
