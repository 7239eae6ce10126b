// What the worker's legs and neighbours answer when they fail: the job road's own
// error (its text fails the job), a leg the program did not hand in, a panic caught
// in enrichment, or a neighbour's message (a warning).
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::jobs_worker {

struct WorkerError {
  struct Road { OrvaneError error; };
  struct EnrichmentNotAvailable {};
  struct EnrichmentPanicked { std::string message; };
  struct MirrorNotAvailable {};
  struct Failed { std::string message; };
  using Variant = std::variant<Road, EnrichmentNotAvailable, EnrichmentPanicked, MirrorNotAvailable, Failed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  WorkerError(A alt) : value(std::move(alt)) {}
  WorkerError(OrvaneError error) : value(Road{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::jobs_worker
