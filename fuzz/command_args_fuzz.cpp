// The desktop's command argument readers over a page's payload (any JSON text the
// bridge accepts, or a bytes payload), through `command(...)` as the command table's
// rows use them, one command per kind of reader plus one that mixes them, and the
// table's name lookup. Properties: no crash; a call either runs its body once with
// values or answers an error naming the first argument that did not read, and then
// the body does not run; an accepted value is the payload's own (integers exact and
// within their type, texts and lists equal, absent or null optionals none) and reads
// back as itself once written; bytes fail every key and no injected argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_dispatch/table.hpp"

namespace orvane::desktop_dispatch::fuzz {

enum class Action : std::uint8_t { Close, Open, Record, Quit };

struct Event {
  std::string title;
  std::optional<std::string> location;
  std::vector<std::string> attendees;
  std::uint32_t minutes = 30;
  bool operator==(const Event&) const = default;

  static const json::Record<Event>& json_record() {
    static const json::Record<Event> r{
        "Event",
        {json::required("title", &Event::title), json::optional("location", &Event::location),
         json::defaulted("attendees", &Event::attendees), json::defaulted("minutes", &Event::minutes)}};
    return r;
  }
};

}  // namespace orvane::desktop_dispatch::fuzz

namespace orvane::json {
template <>
struct EnumForms<desktop_dispatch::fuzz::Action> {
  static constexpr std::array<std::string_view, 4> forms = {"close", "open", "record", "quit"};
};
}  // namespace orvane::json

namespace orvane::desktop_dispatch::fuzz {
namespace {

struct Registered {};

void check(bool ok) {
  if (!ok) std::abort();
}

bool prefixed(const Answer& answer, std::string_view key, std::string_view command) {
  const auto text = json::parse_value(answer.json);
  if (!text || !text->is_string()) return false;
  const std::string want = invalid_args(key, command, "");
  return text->get<std::string>().starts_with(want);
}

// The payload's member `v`, as a page means it: none when the payload is no object or
// lacks it.
const nlohmann::json* member(const Payload& payload) {
  const auto* tree = std::get_if<nlohmann::json>(&payload);
  if (tree == nullptr || !tree->is_object()) return nullptr;
  const auto at = tree->find("v");
  return at == tree->end() ? nullptr : &*at;
}

// What an accepted value must agree with in the payload, beyond reading back.
template <class T>
void agrees(const T& value, const nlohmann::json& given) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    check(given.is_number_integer());
    if constexpr (std::is_signed_v<T>)
      check(!given.is_number_unsigned() ? given.get<std::int64_t>() == value
                                        : given.get<std::uint64_t>() == static_cast<std::uint64_t>(value));
    else
      check(given.is_number_unsigned() && given.get<std::uint64_t>() == value);
  } else if constexpr (std::is_same_v<T, bool>) {
    check(given.is_boolean() && given.get<bool>() == value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    check(given.is_string() && given.get<std::string>() == value);
  } else if constexpr (std::is_same_v<T, double>) {
    check(given.is_number() && given.get<double>() == value);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    check(given.is_array() && given == nlohmann::json(value));
  } else if constexpr (std::is_same_v<T, Action>) {
    const std::string form(json::enum_form(value));
    check(given.is_string() ? given == form : given.is_object() && given.size() == 1 && given.contains(form));
  } else if constexpr (std::is_same_v<T, Event>) {
    // A record reads from an object, or from a list of its fields in declared order.
    check(given.is_object() ? given["title"] == value.title : given.is_array() && given[0] == value.title);
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::uint64_t>>) {
    check(given.is_object() && given.size() == value.size());
  }
}

template <class T>
void reads_back(const T& value) {
  const nlohmann::json written(json::write(value));
  const auto again = json::read_value<T>(written);
  check(again.has_value() && *again == value);
}

// One command with one required and one optional reader of T.
template <class T>
void one_kind(std::string_view command_name, const Payload& payload, const Managed& managed) {
  const Invoke in{command_name, payload, "main", managed};
  const nlohmann::json* given = member(payload);
  const bool bytes = std::holds_alternative<Bytes>(payload);

  std::optional<T> got;
  int runs = 0;
  const Answer required = command(key<T>("v"), [&](T v) {
    ++runs;
    got = std::move(v);
  })(in);
  check(required.ok == (runs == 1) && runs <= 1);
  if (required.ok) {
    check(!bytes && given != nullptr);
    agrees(*got, *given);
    reads_back(*got);
  } else {
    check(prefixed(required, "v", command_name));
  }

  std::optional<std::optional<T>> maybe;
  const Answer optional = command(optional_key<T>("v"), [&](std::optional<T> v) { maybe = std::move(v); })(in);
  check(optional.ok == maybe.has_value());
  if (!optional.ok) {
    check(prefixed(optional, "v", command_name));
    check(bytes || (given != nullptr && !given->is_null() && !required.ok));
  } else if (given == nullptr || given->is_null()) {
    check(!maybe->has_value());
  } else {
    // Present and not null: the optional reader reads as the required one does.
    check(maybe->has_value() && required.ok && **maybe == *got);
  }
}

// Injected values first, then two keys: the error names the first key that fails.
void mixed(const Payload& payload, const Managed& managed) {
  constexpr std::string_view name = "cmd_pty_resize";
  const Invoke in{name, payload, "main", managed};
  int runs = 0;
  const Answer answer =
      command(window(), state<Registered>(), key<std::string>("sessionId"), key<std::uint16_t>("cols"),
              [&](std::string label, std::shared_ptr<Registered> state, std::string, std::uint16_t) {
                ++runs;
                check(label == "main" && state != nullptr);
              })(in);
  const bool id_reads = Key<std::string>{"sessionId"}.read(in).has_value();
  const bool cols_read = Key<std::uint16_t>{"cols"}.read(in).has_value();
  check(answer.ok == (id_reads && cols_read) && runs == (answer.ok ? 1 : 0));
  if (!answer.ok) check(prefixed(answer, id_reads ? "cols" : "sessionId", name));
  // A payload never reaches the injected readers: they read whatever it holds.
  int injected = 0;
  check(command(window(), state<Registered>(), [&](std::string, std::shared_ptr<Registered>) { ++injected; })(in).ok);
  check(injected == 1);
}

void lookup(std::string_view name) {
  const auto index = command_index(name);
  const auto table = command_table();
  if (index) {
    check(*index < table.size() && table[*index].name == name);
  } else {
    for (const auto& entry : table) check(entry.name != name);
  }
}

}  // namespace
}  // namespace orvane::desktop_dispatch::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dd = orvane::desktop_dispatch;
  namespace f = dd::fuzz;
  static dd::Managed managed;
  static const bool registered = managed.manage(std::make_shared<f::Registered>());
  (void)registered;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  f::lookup(text.substr(0, 64));
  // The payload the bridge would hand on: the parsed value, or the bytes themselves.
  auto parsed = orvane::json::parse_value(text);
  const dd::Payload payload = parsed ? dd::Payload(std::move(*parsed)) : dd::Payload(dd::Bytes{{data, data + size}});
  f::one_kind<std::string>("cmd_search", payload, managed);
  f::one_kind<bool>("cmd_set_enabled", payload, managed);
  f::one_kind<std::uint16_t>("cmd_pty_resize", payload, managed);
  f::one_kind<std::uint32_t>("cmd_share_create", payload, managed);
  f::one_kind<std::uint64_t>("cmd_list_meetings", payload, managed);
  f::one_kind<std::int32_t>("cmd_seek", payload, managed);
  f::one_kind<std::int64_t>("cmd_probe_shortcut", payload, managed);
  f::one_kind<double>("cmd_set_zoom", payload, managed);
  f::one_kind<std::vector<std::string>>("cmd_set_calendar_preferences", payload, managed);
  f::one_kind<std::map<std::string, std::uint64_t>>("cmd_sizes", payload, managed);
  f::one_kind<f::Action>("cmd_menubar_action", payload, managed);
  f::one_kind<f::Event>("cmd_open_event", payload, managed);
  f::mixed(payload, managed);
  return 0;
}
