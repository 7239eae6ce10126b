// The max-heap of candidate merges of track clustering. Every push counts against a
// fixed budget, and its storage grows geometrically up to that budget: growing by a
// fixed step would copy a heap of millions of entries thousands of times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "orvane/base/util/seam.hpp"
#include "orvane/speakers/diarize_error.hpp"

namespace orvane::speakers::diarize {

// Reached at "reserve pairs" just before the queue's storage grows; a test hook may
// throw std::bad_alloc there to stand for a refused allocation.
struct PairQueueSeamTag {};
using PairQueueSeam = base::util::Seam<PairQueueSeamTag>;

// 20 bytes: at the budget of 4,665,600 pairs the heap holds about 93 MB.
struct ClusterPair {
  float similarity = 0.0f;
  std::uint32_t a = 0, b = 0;
  std::uint32_t version_a = 0, version_b = 0;
  bool operator<(const ClusterPair& o) const { return similarity < o.similarity; }
};

class PairQueue {
 public:
  explicit PairQueue(std::size_t budget) : budget_(budget) {}

  DiarizeResult<void> push(const ClusterPair& p) {
    if (heap_.size() >= budget_) return std::unexpected(DiarizeError::BudgetExceeded{"pair"});
    if (heap_.size() == heap_.capacity()) {
      try {
        PairQueueSeam::reach("reserve pairs");
        heap_.reserve(std::min(std::max<std::size_t>(heap_.capacity() * 2, 1024), budget_));
      } catch (const std::bad_alloc&) {
        return std::unexpected(diarize_failed("diarization pair allocation refused"));
      }
    }
    heap_.push_back(p);
    std::push_heap(heap_.begin(), heap_.end());
    largest_ = std::max(largest_, heap_.size());
    return {};
  }

  bool pop(ClusterPair& out) {
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end());
    out = heap_.back();
    heap_.pop_back();
    return true;
  }

  std::size_t largest() const { return largest_; }

 private:
  std::size_t budget_;
  std::size_t largest_ = 0;
  std::vector<ClusterPair> heap_;
};

}  // namespace orvane::speakers::diarize
