// The check of the program's services records, slot by slot, shared by the composition
// test and the unit that reads the records' generated descriptions (that unit reads
// every area's headers, so it is compiled apart from the test's own).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services_records.hpp"

namespace orvane::desktop_app::composition {

class Audit {
 public:
  // Every slot of `record` (and of the records it holds): a function or a pointer set, a
  // record it holds checked in turn, or the slot allowed empty.
  template <class T>
  void check(std::string_view where, const T& record) {
    generated::check(*this, where, record);
  }

  // Called by the descriptions' unit: a record reached, a slot found empty.
  void reach(std::string_view record) { reached_.emplace(record); }
  void empty(std::string_view path, std::string_view record, std::string_view slot);

  bool reached(std::string_view record) const { return reached_.contains(std::string(record)); }
  const std::vector<std::string>& unset() const { return unset_; }
  bool seen_empty(std::string_view slot) const { return allowed_seen_.contains(std::string(slot)); }

 private:
  std::set<std::string> reached_;
  std::set<std::string> allowed_seen_;
  std::vector<std::string> unset_;
};

}  // namespace orvane::desktop_app::composition
