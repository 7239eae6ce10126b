// Runs a list of blocking jobs on plain threads, at most `limit` at a time, and hands
// back their results in the order of the jobs, whatever order they finish in.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::desktop_state {

// A job that throws makes the whole run throw its exception once every started job has
// ended; the jobs not started by then are skipped.
template <class T>
std::vector<T> run_ordered(std::size_t limit, std::vector<std::function<T()>> jobs) {
  std::vector<std::optional<T>> slots(jobs.size());
  std::vector<std::exception_ptr> failures(jobs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    for (std::size_t index = next++; index < jobs.size() && !failed; index = next++) {
      try {
        slots[index].emplace(jobs[index]());
      } catch (...) {
        failures[index] = std::current_exception();
        failed = true;
      }
    }
  };
  const std::size_t workers = std::min(std::max<std::size_t>(limit, 1), jobs.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers > 0 ? workers - 1 : 0);
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    if (workers > 0) work();
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  std::vector<T> results;
  results.reserve(slots.size());
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace orvane::desktop_state
