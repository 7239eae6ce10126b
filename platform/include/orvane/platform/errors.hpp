// Why a platform facility failed, in the shape of the core's module errors: a struct
// per variant, converting constructors, `text()` for the sentence shown today. Header
// only, because each facility is a library of its own and none links base.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane::platform {

namespace detail {
template <class T, class Variant>
struct is_alternative : std::false_type {};
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
template <class T, class Variant>
concept AlternativeOf = is_alternative<std::remove_cvref_t<T>, Variant>::value;
}  // namespace detail

struct PlatformError {
  struct NotX11Session {};
  struct NoDisplay {};
  struct NoXInput2 {};
  // The facility's own sentence (D-Bus, the speech transport).
  struct Failed { std::string message; };
  using Variant = std::variant<NotX11Session, NoDisplay, NoXInput2, Failed>;

  template <platform::detail::AlternativeOf<Variant> A>
  PlatformError(A alt) : value(std::move(alt)) {}
  std::string text() const {
    struct Visitor {
      std::string operator()(const NotX11Session&) const { return "not an X11 session"; }
      std::string operator()(const NoDisplay&) const { return "cannot open the X display"; }
      std::string operator()(const NoXInput2&) const { return "the X server has no XInput2"; }
      std::string operator()(const Failed& f) const { return f.message; }
    };
    return std::visit(Visitor{}, value);
  }

  Variant value;
};

}  // namespace orvane::platform
