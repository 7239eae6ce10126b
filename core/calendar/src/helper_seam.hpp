// Where the calendar helper is looked for, replaceable by tests so they find the fake
// helper built beside them, or none at all.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace orvane::calendar::seam {

struct HelperCandidate {
  std::filesystem::path path;
  bool regular_only = false;  // else any existing path counts, links followed
};

// The real search order: the shipped programs' one lookup.
std::vector<HelperCandidate> helper_candidates();

// While it lives, helper_path() searches `candidates` instead.
class ScopedHelperCandidates {
 public:
  explicit ScopedHelperCandidates(std::vector<HelperCandidate> candidates);
  ~ScopedHelperCandidates();
  ScopedHelperCandidates(const ScopedHelperCandidates&) = delete;
  ScopedHelperCandidates& operator=(const ScopedHelperCandidates&) = delete;

 private:
  std::optional<std::vector<HelperCandidate>> previous_;
};

}  // namespace orvane::calendar::seam
