// A context-store step's result as the job queue's seams report it: a refusal with the
// store's sentence.
#pragma once

#include <expected>

#include "orvane/capture/screen.hpp"
#include "orvane/graph/context_store.hpp"

namespace orvane::jobs_worker {

using Marked = std::expected<void, capture::screen::ContextStoreError>;

inline Marked marked(const graph::context_store::ContextResult<void>& done) {
  if (!done) return std::unexpected(capture::screen::ContextStoreError::Refused{done.error().text()});
  return {};
}

}  // namespace orvane::jobs_worker
