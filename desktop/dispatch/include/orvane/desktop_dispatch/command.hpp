// A command's shape: its arguments read one by one from the call (payload keys,
// registered values, the calling window), the body run with them, and the body's
// outcome turned into the page's answer. The first argument that fails answers the
// call and the body does not run.
//
//   rows.bind("cmd_search", command(key<std::string>("query"), optional_key<std::uint64_t>("limit"),
//                                   [](std::string query, std::optional<std::uint64_t> limit) { ... }));
//
// A body may return nothing (null), a value (a record of the JSON record kit, a
// string, a bool, a number, a list, a parsed value whose keys come out sorted), or a
// std::expected of one with a message string, a UserError or a module's error (its text).
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/dispatch_error.hpp"
#include "orvane/desktop_dispatch/managed.hpp"
#include "orvane/desktop_dispatch/request.hpp"

namespace orvane::desktop_dispatch {

// What every argument reader sees of the call.
struct Invoke {
  std::string_view command;
  const Payload& payload;
  std::string_view label;
  const Managed& managed;
  // Set by a test that holds a page's arguments against a row: the row made by `command`
  // notes each payload key its readers look up here, and answers once they have read,
  // without running its body.
  std::vector<std::string_view>* keys_read = nullptr;
};

// A command's whole work: read, run, answer.
using Body = std::function<Answer(const Invoke&)>;

// What a name is bound to: the body, and whether `command` made it, so that it reads its
// arguments alone when asked (a body bound by hand does not know how). `answer_shape`
// is what the body's type says of its answers, for the page contract tests: the JSON
// types it answers ("null", "boolean", "number", "string", or a list of them), a list's
// elements as {"types": ["array"], "items": …}; null where the type does not say (a
// record or a value tree, whose shape only its answers show).
struct Row {
  Body body;
  bool reads_apart = false;
  nlohmann::json (*answer_shape)() = nullptr;

  Row() = default;
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Row> && std::is_invocable_r_v<Answer, F&, const Invoke&>)
  Row(F f, bool reads_apart = false, nlohmann::json (*answer_shape)() = nullptr)
      : body(std::move(f)), reads_apart(reads_apart), answer_shape(answer_shape) {}
  Answer operator()(const Invoke& in) const { return body(in); }
};

// ---- Failure texts ------------------------------------------------------------------------

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command {} missing required key {}"
std::string missing_key(std::string_view command, std::string_view key);
// "command {} expected a value for key {} but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);
// "state not managed for field `{key}` on command `{command}`. You must call `.manage()` ..."
std::string not_managed(std::string_view key, std::string_view command);

// The value under `key`, null when an optional argument is absent or null; or the
// error value's text for a missing required key or a bytes payload.
std::expected<const nlohmann::json*, DispatchError> argument_value(const Invoke& in, std::string_view key,
                                                                   bool optional);

// ---- Argument readers ------------------------------------------------------------------------

template <class T, class C = json::Codec<T>>
struct Key {
  using value_type = T;
  std::string_view name;

  std::expected<T, DispatchError> read(const Invoke& in) const {
    auto v = argument_value(in, name, false);
    if (!v) return std::unexpected(std::move(v.error()));
    auto r = json::read_value<T, C>(**v);
    if (!r) return dispatch_error(invalid_args(name, in.command, r.error().text()));
    return std::move(*r);
  }
};

template <class T, class C = json::Codec<T>>
struct OptionalKey {
  using value_type = std::optional<T>;
  std::string_view name;

  std::expected<std::optional<T>, DispatchError> read(const Invoke& in) const {
    auto v = argument_value(in, name, true);
    if (!v) return std::unexpected(std::move(v.error()));
    if (*v == nullptr) return std::optional<T>();
    auto r = json::read_value<T, C>(**v);
    if (!r) return dispatch_error(invalid_args(name, in.command, r.error().text()));
    return std::optional<T>(std::move(*r));
  }
};

// A value registered at start-up, by type; `name` appears only in the failure text.
template <class T>
struct State {
  using value_type = std::shared_ptr<T>;
  std::string_view name;

  std::expected<std::shared_ptr<T>, DispatchError> read(const Invoke& in) const {
    auto v = in.managed.get<T>();
    if (!v) return dispatch_error(not_managed(name, in.command));
    return v;
  }
};

// The label of the calling window.
struct Window {
  using value_type = std::string;
  std::expected<std::string, DispatchError> read(const Invoke& in) const { return std::string(in.label); }
};

template <class T, class C = json::Codec<T>>
Key<T, C> key(std::string_view name) {
  return {name};
}
template <class T, class C = json::Codec<T>>
OptionalKey<T, C> optional_key(std::string_view name) {
  return {name};
}
template <class T>
State<T> state(std::string_view name = "state") {
  return {name};
}
inline Window window() { return {}; }

// ---- Answers -------------------------------------------------------------------------------------

// A value tree as text, keys in ascending byte order; a value the serializer refuses
// (text that is not UTF-8) fails the call with the serializer's message.
Answer answer_tree(const nlohmann::json& value);
// A record as its writer wrote it, keys in declared order; the same refusal.
Answer answer_record(const json::Json& value);
Answer answer_error(std::string_view message);
Answer answer_error(const UserError& error);
// A module's error answers its text, or the catalogue's error it is (`user_error`) where
// it is one.
template <class E>
  requires requires(const E& error) { { error.text() } -> std::convertible_to<std::string_view>; }
Answer answer_error(const E& error) {
  if constexpr (requires { { error.user_error() } -> std::convertible_to<std::optional<UserError>>; })
    if (auto shaped = error.user_error()) return answer_error(*shaped);
  return answer_error(std::string_view(error.text()));
}

namespace detail {

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class T>
Answer answer_value(const T& value) {
  if constexpr (std::is_same_v<T, nlohmann::json>)
    return answer_tree(value);
  else if constexpr (std::is_same_v<T, json::Json>)
    return answer_tree(nlohmann::json(value));
  else if constexpr (std::is_same_v<T, Answer>)
    return value;
  else
    return answer_record(json::write(value));
}

template <class R>
Answer answer_of(R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (IsExpected<V>::value) {
    if (!result) {
      // A module's typed error answers its text.
      if constexpr (requires { answer_error(result.error()); }) return answer_error(result.error());
      else return answer_error(result.error().text());
    }
    if constexpr (std::is_void_v<typename V::value_type>)
      return success("null");
    else
      return answer_value(*result);
  } else {
    return answer_value(result);
  }
}

template <class Specs, class F, std::size_t... I>
Answer run(const Invoke& in, const Specs& specs, const F& body, std::index_sequence<I...>) {
  std::tuple<std::optional<typename std::tuple_element_t<I, Specs>::value_type>...> values;
  DispatchError error;
  [[maybe_unused]] auto read_one = [&]<std::size_t J>() {
    auto v = std::get<J>(specs).read(in);
    if (!v) {
      error = std::move(v.error());
      return false;
    }
    std::get<J>(values).emplace(std::move(*v));
    return true;
  };
  // Left to right, stopping at the first failure.
  if (!(read_one.template operator()<I>() && ...)) return failure_text(error.text());
  if (in.keys_read != nullptr) return success("null");
  using Result = std::invoke_result_t<const F&, typename std::tuple_element_t<I, Specs>::value_type...>;
  if constexpr (std::is_void_v<Result>) {
    std::invoke(body, std::move(*std::get<I>(values))...);
    return success("null");
  } else {
    return answer_of(std::invoke(body, std::move(*std::get<I>(values))...));
  }
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// The answer shape of a body's result type (see Row::answer_shape).
template <class T>
nlohmann::json shape_of_type() {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_void_v<V>) return "null";
  else if constexpr (IsExpected<V>::value) return shape_of_type<typename V::value_type>();
  else if constexpr (std::is_same_v<V, bool>) return "boolean";
  else if constexpr (std::is_arithmetic_v<V>) return "number";
  else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view> || json::Enumerated<V>)
    return "string";
  else if constexpr (IsOptional<V>::value) {
    const nlohmann::json inner = shape_of_type<typename V::value_type>();
    if (inner.is_string() && inner != "null") return nlohmann::json::array({"null", inner});
    return nullptr;
  } else if constexpr (IsVector<V>::value) {
    const nlohmann::json items = shape_of_type<typename V::value_type>();
    if (items.is_null()) return nullptr;
    return {{"types", {"array"}}, {"items", items}};
  } else return nullptr;
}

template <class Specs, class F, std::size_t... I>
nlohmann::json body_shape(std::index_sequence<I...>) {
  return shape_of_type<std::invoke_result_t<const F&, typename std::tuple_element_t<I, Specs>::value_type...>>();
}

template <class Tuple, std::size_t... I>
auto take(Tuple&& t, std::index_sequence<I...>) {
  return std::make_tuple(std::get<I>(std::forward<Tuple>(t))...);
}

}  // namespace detail

// The argument readers in the body's order, then the body.
template <class... Parts>
Row command(Parts... parts) {
  static_assert(sizeof...(Parts) >= 1, "a command needs a body");
  constexpr std::size_t n = sizeof...(Parts) - 1;
  auto all = std::make_tuple(std::move(parts)...);
  auto specs = detail::take(all, std::make_index_sequence<n>());
  auto body = std::get<n>(std::move(all));
  using Specs = decltype(specs);
  using F = decltype(body);
  return Row([specs = std::move(specs), body = std::move(body)](
                 const Invoke& in) { return detail::run(in, specs, body, std::make_index_sequence<n>()); },
             true, [] { return detail::body_shape<Specs, F>(std::make_index_sequence<n>()); });
}

}  // namespace orvane::desktop_dispatch
