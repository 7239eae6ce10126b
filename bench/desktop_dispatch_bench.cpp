// A million command-name lookups through the dispatch table, beside the same lookups
// in a hash map keyed by std::string (what a table built at start-up would be),
// counting the heap allocations each makes. The lookup runs on every page call, on
// the main thread, so it should cost nanoseconds and never allocate.
#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/desktop_dispatch/table.hpp"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using orvane::desktop_dispatch::command_index;
using orvane::desktop_dispatch::command_table;

constexpr int lookups = 1'000'000;

struct Figure {
  double ns = 0;
  long allocations = 0;
  std::size_t found = 0;
};

template <class Find>
Figure measure(const std::vector<std::string>& names, Find find) {
  Figure best{1e300, 0, 0};
  for (int round = 0; round < 3; ++round) {
    const long before = allocations.load();
    std::size_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < lookups; ++i)
      found += find(std::string_view(names[static_cast<std::size_t>(i) % names.size()]));
    const auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const Figure f{elapsed / lookups, allocations.load() - before, found};
    if (f.ns < best.ns) best = f;
  }
  return best;
}

}  // namespace

int main() {
  // Every table name, and one miss in ten (case, a trailing blank, a near name).
  std::vector<std::string> names;
  for (const auto& e : command_table()) names.emplace_back(e.name);
  const std::size_t hits = names.size();
  for (std::size_t i = 0; i < hits / 9; ++i) {
    std::string miss(command_table()[i * 9].name);
    miss += i % 2 ? " " : "x";
    names.push_back(miss);
  }

  std::unordered_map<std::string, std::size_t> map;
  for (std::size_t i = 0; i < hits; ++i) map.emplace(names[i], i);

  const Figure baseline =
      measure(names, [&](std::string_view n) -> std::size_t { return map.find(std::string(n)) != map.end() ? 1 : 0; });
  const Figure ours = measure(names, [](std::string_view n) -> std::size_t { return command_index(n) ? 1 : 0; });

  if (ours.found != baseline.found) {
    fmt::print("the two lookups disagree: {} against {} found\n", ours.found, baseline.found);
    return 1;
  }
  fmt::print("{} lookups, {} of {} names in the table\n", lookups, hits, names.size());
  fmt::print("unordered_map<std::string> lookup: {:.1f} ns, allocations {}\n", baseline.ns, baseline.allocations);
  fmt::print("name lookup: {:.1f} ns, allocations {} (goal: 0 allocations)\n", ours.ns, ours.allocations);
  return 0;
}
