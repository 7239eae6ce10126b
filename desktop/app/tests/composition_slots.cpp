// The composition test's walk over a record's slots, from the descriptions generated
// from the desktop's headers: a function or an owning or plain pointer must be set, a
// record held by value (or present in an optional) is walked in turn, anything else is
// a value its default sets.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "composition_audit.hpp"
#include "services_slots.hpp"

namespace orvane::desktop_app::composition::generated {
namespace {

template <class T>
struct IsFunction : std::false_type {};
template <class Signature>
struct IsFunction<std::function<Signature>> : std::true_type {};
template <class T>
struct IsOwner : std::false_type {};
template <class T>
struct IsOwner<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsOwner<std::unique_ptr<T, D>> : std::true_type {};

template <class T>
concept Described = requires { Slots<T>::name; };
template <class T>
struct IsOptionalRecord : std::false_type {};
template <Described T>
struct IsOptionalRecord<std::optional<T>> : std::true_type {};

template <class M>
void member_check(Audit& audit, std::string_view where, std::string_view record, std::string_view slot,
                  const M& member) {
  const std::string path = fmt::format("{}.{}", where, slot);
  if constexpr (Described<M>) {
    check(audit, path, member);
  } else if constexpr (IsOptionalRecord<M>::value) {
    // A record the area leaves out when absent (a row left unbound): present, or empty.
    if (member) check(audit, path, *member);
    else audit.empty(path, record, slot);
  } else if constexpr (IsFunction<M>::value || IsOwner<M>::value) {
    if (!member) audit.empty(path, record, slot);
  } else if constexpr (std::is_pointer_v<M>) {
    if (member == nullptr) audit.empty(path, record, slot);
  }
}

}  // namespace

template <class T>
void audit_record(Audit& audit, std::string_view where, const T& record) {
  using S = Slots<T>;
  audit.reach(S::name);
  S::visit(record, [&](std::string_view slot, const auto& member) { member_check(audit, where, S::name, slot, member); });
}

}  // namespace orvane::desktop_app::composition::generated
