// Conversion of matches into records: each field is copied from the argument of the
// same id. The matcher has already checked every value, so nothing here validates;
// the failures are fall-backs for a tree and a record that disagree.
#pragma once

#include <expected>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "orvane/cli_tree/convert_error.hpp"
#include "orvane/cli_tree/matcher.hpp"
#include "orvane/cli_tree/record.hpp"
#include "orvane/cli_tree/values.hpp"

namespace orvane::cli_tree {

template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_optional_group : std::false_type {};
template <class... A>
struct is_optional_group<std::optional<std::variant<A...>>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
T read_value(const std::string& raw) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Path>) {
    return T(raw);
  } else if constexpr (std::is_same_v<T, bool>) {
    return raw == "true";
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return parse_u64(raw).value_or(0);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return parse_i64(raw).value_or(0);
  } else if constexpr (std::is_same_v<T, float>) {
    return parse_f32(raw).value_or(0.0F);
  } else {
    static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint16_t>);
    return static_cast<T>(
        parse_ranged(raw, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()).value_or(0));
  }
}

template <class Group>
std::optional<ConvertError> fill_group(Group& out, const Matches* chosen);

// Fills one field; nothing when it did, else the conversion error.
template <class Record, class T>
std::optional<ConvertError> fill_field(Record& record, const Field<Record, T>& f, const Matches& matches) {
  T& out = record.*f.member;
  if constexpr (is_variant<T>::value) {
    return fill_group(out, matches.sub.get());
  } else if constexpr (is_optional_group<T>::value) {
    if (!matches.sub) return std::nullopt;
    return fill_group(out.emplace(), matches.sub.get());
  } else {
    const std::vector<std::string>* values = matches.find(f.id);
    if constexpr (is_vector<T>::value) {
      if (values)
        for (const std::string& raw : *values) out.push_back(read_value<typename T::value_type>(raw));
    } else if constexpr (is_optional<T>::value) {
      if (values && !values->empty()) out = read_value<typename T::value_type>(values->front());
    } else {
      if (!values || values->empty()) return ConvertError::MissingArgument{std::string(f.id)};
      out = read_value<T>(values->front());
    }
  }
  return std::nullopt;
}

template <class Record>
std::optional<ConvertError> fill_record(Record& record, const Matches& matches) {
  std::optional<ConvertError> failure;
  std::apply([&](const auto&... f) { ((failure = failure ? failure : fill_field(record, f, matches)), ...); },
             Record::fields());
  return failure;
}

// Builds the alternative of `out` that the chosen sub-command names, in place.
template <class Group>
std::optional<ConvertError> fill_group(Group& out, const Matches* chosen) {
  if (!chosen) return ConvertError::MissingSubcommand{};
  std::optional<std::optional<ConvertError>> result;
  auto try_one = [&]<class Alternative>(std::type_identity<Alternative>) {
    if (result || chosen->command->name != Alternative::cli_name) return;
    result = fill_record(out.template emplace<Alternative>(), *chosen);
  };
  [&]<class... A>(std::type_identity<std::variant<A...>>) {
    (try_one(std::type_identity<A>{}), ...);
  }(std::type_identity<Group>{});
  if (result) return *result;
  return ConvertError::UnknownSubcommand{std::string(chosen->command->name)};
}

// The alternatives Begin..End of `Group` only, so that a group as large as the
// command list can be converted across several translation units. Nothing when the
// chosen sub-command is none of them.
template <std::size_t Begin, std::size_t End, class Group>
std::optional<std::optional<ConvertError>> fill_range(Group& out, const Matches& chosen) {
  std::optional<std::optional<ConvertError>> result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto try_one = [&]<std::size_t Index>(std::integral_constant<std::size_t, Index>) {
      if (!result && chosen.command->name == std::variant_alternative_t<Index, Group>::cli_name)
        result = fill_record(out.template emplace<Index>(), chosen);
    };
    (try_one(std::integral_constant<std::size_t, Begin + I>{}), ...);
  }(std::make_index_sequence<End - Begin>{});
  return result;
}

}  // namespace orvane::cli_tree
