// Other applications' text fields over AT-SPI2, and the paste keystroke over XTest.
// The AT-SPI calls go over a GDBus connection of our own to the accessibility bus, each
// one bounded by the messaging time-out. Not through libatspi: it dispatches the bus's
// events inside every synchronous call and its own event handlers call the bus again,
// which deadlocks in libdbus; it also aborts the process when it finds no bus.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "atspi_bus.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/window_probe.hpp"
#include "orvane/platform/x11_session.hpp"

namespace orvane::platform::accessibility {
namespace {

// A focused field deeper or further than this is not looked for: a browser's page can
// expose tens of thousands of nodes, each one a message.
constexpr int node_budget = 2000;
constexpr std::size_t child_budget = 512;
// One character more than the longest text the layer above accepts.
constexpr int text_character_limit = 16385;

constexpr const char* text_iface = "org.a11y.atspi.Text";
constexpr const char* editable_iface = "org.a11y.atspi.EditableText";
using atspi::a11y;
using atspi::accessible_iface;
using atspi::registry;
using atspi::root_path;
using atspi::Variant;

using x11::x11_session;

Variant call(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* method,
             GVariant* arguments, const char* reply_type, int timeout_ms = messaging_timeout_ms) {
  return atspi::call(bus, name, path, iface, method, arguments, reply_type, timeout_ms);
}

Variant property(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* key) {
  return atspi::property(bus, name, path, iface, key, messaging_timeout_ms);
}

// ---- Elements ------------------------------------------------------------------------

// An object on the accessibility bus: the connection that owns it and its path.
class AtspiElement final : public Element {
 public:
  AtspiElement(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}
  bool same_as(const Element& other) const override {
    const auto* that = dynamic_cast<const AtspiElement*>(&other);
    return that != nullptr && that->name_ == name_ && that->path_ == path_;
  }
  const char* name() const { return name_.c_str(); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string name_;
  std::string path_;
};

using Node = std::shared_ptr<const AtspiElement>;

Node node_of(GVariant* reference) {
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  g_variant_get(reference, "(&s&o)", &name, &path);
  return std::make_shared<AtspiElement>(name, path);
}

const AtspiElement* raw(const Element& element) { return dynamic_cast<const AtspiElement*>(&element); }

struct Reader {
  GDBusConnection* bus;

  std::vector<Node> children(const AtspiElement& of) {
    std::vector<Node> out;
    for (atspi::Object& child : atspi::children(bus, of.name(), of.path(), child_budget, messaging_timeout_ms))
      out.push_back(std::make_shared<AtspiElement>(std::move(child.name), std::move(child.path)));
    return out;
  }

  std::optional<std::uint64_t> states(const AtspiElement& of) {
    return atspi::states(bus, of.name(), of.path(), messaging_timeout_ms);
  }

  bool has(const AtspiElement& of, AtspiStateType state) {
    const auto bits = states(of);
    return bits && ((*bits >> state) & 1U) != 0;
  }

  std::optional<Node> parent(const AtspiElement& of) {
    const Variant value = property(bus, of.name(), of.path(), accessible_iface, "Parent");
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
    return node_of(value.get());
  }

  std::optional<std::string> name(const AtspiElement& of) {
    const Variant value = property(bus, of.name(), of.path(), accessible_iface, "Name");
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(value.get(), nullptr));
  }

  std::optional<std::uint32_t> role(const AtspiElement& of) {
    const Variant reply = call(bus, of.name(), of.path(), accessible_iface, "GetRole", nullptr, "(u)");
    if (!reply) return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return role;
  }

  bool implements(const AtspiElement& of, std::string_view iface) {
    const Variant reply = call(bus, of.name(), of.path(), accessible_iface, "GetInterfaces", nullptr, "(as)");
    if (!reply) return false;
    GVariant* list = g_variant_get_child_value(reply.get(), 0);
    bool found = false;
    for (std::size_t i = 0; i < g_variant_n_children(list) && !found; ++i) {
      const gchar* name = nullptr;
      g_variant_get_child(list, i, "&s", &name);
      found = iface == name;
    }
    g_variant_unref(list);
    return found;
  }

  std::optional<std::int32_t> text_int(const AtspiElement& of, const char* key) {
    const Variant value = property(bus, of.name(), of.path(), text_iface, key);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    return g_variant_get_int32(value.get());
  }

  std::expected<std::string, int> text_between(const AtspiElement& of, int start, int end) {
    const Variant reply = call(bus, of.name(), of.path(), text_iface, "GetText",
                               g_variant_new("(ii)", start, std::min(end, start + text_character_limit)), "(s)");
    if (!reply) return std::unexpected(cannot_complete);
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text);
  }

  std::expected<std::string, int> whole_text(const AtspiElement& of) {
    const auto count = text_int(of, "CharacterCount");
    if (!count) return std::unexpected(cannot_complete);
    return text_between(of, 0, *count);
  }

  struct Selection {
    int start = 0;
    int end = 0;
  };

  // The first selection, else the caret as an empty one.
  std::expected<Selection, int> selection(const AtspiElement& of) {
    const Variant count = call(bus, of.name(), of.path(), text_iface, "GetNSelections", nullptr, "(i)");
    if (!count) return std::unexpected(cannot_complete);
    gint32 n = 0;
    g_variant_get(count.get(), "(i)", &n);
    if (n > 0) {
      const Variant range =
          call(bus, of.name(), of.path(), text_iface, "GetSelection", g_variant_new("(i)", 0), "(ii)");
      if (!range) return std::unexpected(cannot_complete);
      gint32 a = 0;
      gint32 b = 0;
      g_variant_get(range.get(), "(ii)", &a, &b);
      return Selection{std::min(a, b), std::max(a, b)};
    }
    const auto caret = text_int(of, "CaretOffset");
    if (!caret) return std::unexpected(cannot_complete);
    return Selection{*caret, *caret};
  }
};

// ---- Tree walks ----------------------------------------------------------------------

// The focused descendant of `app` within the node budget, breadth first.
std::optional<Node> focused_descendant(Reader& r, const AtspiElement& app) {
  std::deque<Node> queue;
  for (Node& child : r.children(app)) queue.push_back(std::move(child));
  for (int visited = 0; !queue.empty() && visited < node_budget; ++visited) {
    Node node = queue.front();
    queue.pop_front();
    const auto bits = r.states(*node);
    if (!bits) continue;
    if (((*bits >> ATSPI_STATE_FOCUSED) & 1U) != 0) return node;
    // Children of a node that is not showing cannot hold the focus.
    if (((*bits >> ATSPI_STATE_SHOWING) & 1U) == 0) continue;
    for (Node& child : r.children(*node)) queue.push_back(std::move(child));
  }
  return std::nullopt;
}

// The application's top-level child holding `node`.
std::optional<Node> top_level_of(Reader& r, const AtspiElement& app, Node node) {
  for (int depth = 0; depth < node_budget; ++depth) {
    std::optional<Node> parent = r.parent(*node);
    if (!parent) return std::nullopt;
    if ((*parent)->same_as(app)) return node;
    node = std::move(*parent);
  }
  return std::nullopt;
}

// The focused window: the top level holding the focused field, else the active one.
std::expected<Value, int> focused_window(Reader& r, const AtspiElement& app) {
  if (std::optional<Node> field = focused_descendant(r, app)) {
    if (std::optional<Node> window = top_level_of(r, app, std::move(*field))) return Value(Owned(std::move(*window)));
  }
  for (Node& child : r.children(app)) {
    if (r.has(*child, ATSPI_STATE_ACTIVE)) return Value(Owned(std::move(child)));
  }
  return std::unexpected(no_value);
}

// ---- Attributes -------------------------------------------------------------------------

// The UTF-16 length of the first `characters` characters of UTF-8 `text`; none when the
// text is shorter.
std::optional<std::int64_t> utf16_offset(const std::string& text, std::int64_t characters) {
  std::int64_t units = 0;
  std::size_t at = 0;
  for (std::int64_t i = 0; i < characters; ++i) {
    if (at >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units += size == 4 ? 2 : 1;
    at += size;
  }
  return units;
}

// The characters of UTF-8 `text` that make its first `units` UTF-16 units; none past
// the end or inside a surrogate pair.
std::optional<std::int32_t> character_offset(const std::string& text, std::int64_t units) {
  std::int32_t characters = 0;
  std::size_t at = 0;
  for (std::int64_t seen = 0; seen < units; ++characters) {
    if (at >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    seen += size == 4 ? 2 : 1;
    if (seen > units) return std::nullopt;
    at += size;
  }
  return characters;
}

std::expected<Value, int> as_value(std::expected<std::string, int> text) {
  if (!text) return std::unexpected(text.error());
  return Value(std::move(*text));
}

std::expected<Value, int> text_attribute(Reader& r, const AtspiElement& field, std::string_view name) {
  if (!r.implements(field, text_iface)) return std::unexpected(attribute_unsupported);
  if (name == "AXValue") return as_value(r.whole_text(field));
  const auto selection = r.selection(field);
  if (!selection) return std::unexpected(selection.error());
  if (name == "AXSelectedText") return as_value(r.text_between(field, selection->start, selection->end));
  // Offsets count characters on the bus and UTF-16 units above.
  const auto value = r.whole_text(field);
  if (!value) return std::unexpected(value.error());
  const auto start = utf16_offset(*value, selection->start);
  const auto end = utf16_offset(*value, selection->end);
  if (!start || !end) return std::unexpected(cannot_complete);
  return Value(Range{*start, *end - *start});
}

std::optional<std::string> role_name(Reader& r, const AtspiElement& field) {
  const auto role = r.role(field);
  if (!role) return std::nullopt;
  if (*role == ATSPI_ROLE_PASSWORD_TEXT) return "AXSecureTextField";
  if (*role == ATSPI_ROLE_TEXT || *role == ATSPI_ROLE_ENTRY) {
    return r.has(field, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
  }
  const Variant reply = call(r.bus, field.name(), field.path(), accessible_iface, "GetRoleName", nullptr, "(s)");
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return std::string(text);
}

std::expected<Value, int> read(Reader& r, const AtspiElement& element, std::string_view name) {
  if (name == "AXFocusedUIElement") {
    std::optional<Node> field = focused_descendant(r, element);
    if (!field) return std::unexpected(no_value);
    return Value(Owned(std::move(*field)));
  }
  if (name == "AXFocusedWindow") return focused_window(r, element);
  if (name == "AXTitle") {
    std::optional<std::string> title = r.name(element);
    if (!title) return std::unexpected(cannot_complete);
    return Value(std::move(*title));
  }
  if (name == "AXRole" || name == "AXSubrole") {
    std::optional<std::string> role = role_name(r, element);
    if (!role) return std::unexpected(cannot_complete);
    if (name == "AXRole") return Value(std::move(*role));
    return Value(std::string(*role == "AXSecureTextField" ? "AXSecureTextField" : ""));
  }
  if (name == "AXEnabled") {
    const auto bits = r.states(element);
    if (!bits) return std::unexpected(cannot_complete);
    return Value(((*bits >> ATSPI_STATE_ENABLED) & 1U) != 0);
  }
  if (name == "AXSelectedText" || name == "AXValue" || name == "AXSelectedTextRange")
    return text_attribute(r, element, name);
  // AT-SPI has no protected-content attribute, and nothing else is read.
  return std::unexpected(attribute_unsupported);
}

// ---- The paste keystroke ---------------------------------------------------------------

struct XcbConnection {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  ~XcbConnection() { xcb_disconnect(conn); }
  XcbConnection() = default;
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;
};

// The first key code that types `keysym` without a modifier; 0 if none.
xcb_keycode_t keycode_for(xcb_connection_t* conn, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  if (reply == nullptr) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int per = reply->keysyms_per_keycode;
  xcb_keycode_t found = 0;
  for (int i = 0; i < count && found == 0 && per > 0; ++i) {
    if (syms[i * per] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
  }
  std::free(reply);
  return found;
}

// Whether Shift, Control, Alt (Mod1), Mod3, Super (Mod4) or AltGr (Mod5) is down now;
// Caps Lock and Num Lock are states, not held keys. None when the server cannot say.
std::optional<bool> modifier_held(xcb_connection_t* conn, xcb_window_t root) {
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(conn, xcb_query_pointer(conn, root), nullptr);
  if (reply == nullptr) return std::nullopt;
  constexpr std::uint16_t held = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_3 |
                                 XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
  const bool down = (reply->mask & held) != 0;
  std::free(reply);
  return down;
}

int paste_into(std::uint32_t window, PasteKeys keys) {
  if (!x11_session()) return not_implemented;
  const XcbConnection x;
  if (xcb_connection_has_error(x.conn) != 0) return cannot_complete;
  const xcb_keycode_t control = keycode_for(x.conn, 0xffe3);  // Control_L
  const xcb_keycode_t shift = keycode_for(x.conn, 0xffe1);    // Shift_L
  const xcb_keycode_t v = keycode_for(x.conn, 0x0076);        // v
  if (control == 0 || v == 0 || (keys == PasteKeys::control_shift_v && shift == 0)) return cannot_complete;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.conn)).data->root;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(modifier_release_wait_ms);
  for (;;) {
    const auto down = modifier_held(x.conn, root);
    if (!down) return cannot_complete;
    if (!*down) break;
    if (std::chrono::steady_clock::now() >= until) return cannot_complete;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The keystroke goes to whichever window has the focus when it arrives: the check is
  // the last thing before the events.
  const auto front = desktop_context::system_window_probe().frontmost_app();
  if (!front || window == XCB_WINDOW_NONE || front->window != window) return invalid_element;
  std::vector<std::pair<std::uint8_t, xcb_keycode_t>> steps = {{XCB_KEY_PRESS, control}};
  if (keys == PasteKeys::control_shift_v) steps.emplace_back(XCB_KEY_PRESS, shift);
  steps.emplace_back(XCB_KEY_PRESS, v);
  steps.emplace_back(XCB_KEY_RELEASE, v);
  if (keys == PasteKeys::control_shift_v) steps.emplace_back(XCB_KEY_RELEASE, shift);
  for (const auto& [type, code] : steps) {
    xcb_test_fake_input(x.conn, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  xcb_generic_error_t* error = xcb_request_check(
      x.conn, xcb_test_fake_input_checked(x.conn, XCB_KEY_RELEASE, control, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
  const bool ok = error == nullptr;
  std::free(error);
  return ok ? 0 : cannot_complete;
}

// ---- The layer ---------------------------------------------------------------------------

class AtspiAccessibility final : public Accessibility {
 public:
  bool supported() override { return x11_session(); }

  bool trusted() override {
    if (!x11_session()) return false;
    const std::lock_guard lock(a11y().lock);
    return a11y().get() != nullptr;
  }

  std::optional<Frontmost> frontmost() override {
    if (!x11_session()) return std::nullopt;
    auto app = desktop_context::system_window_probe().frontmost_app();
    if (!app) return std::nullopt;
    return Frontmost{app->pid, std::move(app->bundle_id), std::move(app->name), app->window};
  }

  std::expected<Owned, int> application(std::int32_t pid) override {
    if (pid == ::getpid() || pid < 1 || !x11_session()) return std::unexpected(cannot_complete);
    const std::lock_guard lock(a11y().lock);
    GDBusConnection* bus = a11y().get();
    if (bus == nullptr) return std::unexpected(cannot_complete);
    Reader r{bus};
    for (Node& app : r.children(AtspiElement(registry, root_path))) {
      if (atspi::owner_pid(bus, app->name(), messaging_timeout_ms) == static_cast<std::uint32_t>(pid))
        return Owned(std::move(app));
    }
    return std::unexpected(cannot_complete);
  }

  std::expected<Value, int> copy_attribute(const Element& element, std::string_view name) override {
    const AtspiElement* e = raw(element);
    if (e == nullptr) return std::unexpected(illegal_argument);
    const std::lock_guard lock(a11y().lock);
    GDBusConnection* bus = a11y().current();
    if (bus == nullptr) return std::unexpected(cannot_complete);
    Reader r{bus};
    return read(r, *e, name);
  }

  std::expected<bool, int> is_settable(const Element& element, std::string_view name) override {
    const AtspiElement* e = raw(element);
    if (e == nullptr) return std::unexpected(illegal_argument);
    if (name != "AXSelectedText" && name != "AXValue") return false;
    const std::lock_guard lock(a11y().lock);
    GDBusConnection* bus = a11y().current();
    if (bus == nullptr) return std::unexpected(cannot_complete);
    Reader r{bus};
    const auto bits = r.states(*e);
    if (!bits) return std::unexpected(cannot_complete);
    return ((*bits >> ATSPI_STATE_EDITABLE) & 1U) != 0 && r.implements(*e, editable_iface);
  }

  int set_value(const Element& field, std::string_view value) override {
    const AtspiElement* e = raw(field);
    if (e == nullptr) return illegal_argument;
    const std::lock_guard lock(a11y().lock);
    GDBusConnection* bus = a11y().current();
    if (bus == nullptr) return cannot_complete;
    const std::string text(value);
    const Variant reply = call(bus, e->name(), e->path(), editable_iface, "SetTextContents",
                               g_variant_new("(s)", text.c_str()), "(b)");
    if (!reply) return cannot_complete;
    gboolean done = FALSE;
    g_variant_get(reply.get(), "(b)", &done);
    return done ? 0 : failure;
  }

  int set_caret(const Element& field, std::int64_t offset) override {
    const AtspiElement* e = raw(field);
    if (e == nullptr) return illegal_argument;
    const std::lock_guard lock(a11y().lock);
    GDBusConnection* bus = a11y().current();
    if (bus == nullptr) return cannot_complete;
    Reader r{bus};
    const auto value = r.whole_text(*e);
    if (!value) return value.error();
    const auto characters = character_offset(*value, offset);
    if (!characters) return illegal_argument;
    const Variant reply =
        call(bus, e->name(), e->path(), text_iface, "SetCaretOffset", g_variant_new("(i)", *characters), "(b)");
    if (!reply) return cannot_complete;
    gboolean done = FALSE;
    g_variant_get(reply.get(), "(b)", &done);
    return done ? 0 : failure;
  }

  int post_paste(std::uint32_t window, PasteKeys keys) override { return paste_into(window, keys); }

  bool can_post_events() override {
    if (!x11_session()) return false;
    const XcbConnection x;
    if (xcb_connection_has_error(x.conn) != 0) return false;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(x.conn, &xcb_test_id);
    return xtest != nullptr && xtest->present != 0;
  }
};

}  // namespace

Accessibility& system_accessibility() {
  static AtspiAccessibility layer;
  return layer;
}

}  // namespace orvane::platform::accessibility
