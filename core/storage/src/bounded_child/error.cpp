// ChildError and ChildSpawnFailure: a failure keeps its kind through every layer of
// context, and a child that never ran stays recognisable as such.
#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/storage/bounded_child.hpp"

namespace orvane::storage::bounded_child {

ChildError::ChildError(ChildSpawnFailure failure)
    : error_(failure.source.cause()), spawn_(std::make_shared<const ChildSpawnFailure>(std::move(failure))) {}

IoErrorKind ChildError::kind() const { return spawn_ ? spawn_->source.kind() : error_.kind(); }

std::string ChildError::text() const { return spawn_ ? spawn_->text() : error_.text(); }

const IoError& ChildError::cause() const { return error_; }

std::string ChildSpawnFailure::text() const {
  if (!context) return source.text();
  return fmt::format("{}; {}", source.text(), *context);
}

std::string ChildSpawnFailure::debug_text() const {
  return fmt::format("ChildSpawnFailure {{ source: {:?}, context: {} }}", source.text(),
                     context ? fmt::format("Some({:?})", *context) : "None");
}

ChildError with_context(const ChildError& error, std::string_view context) {
  if (error.spawn_failure()) return ChildError(ChildSpawnFailure{error, std::string(context)});
  return IoError(error.kind(), fmt::format("{}; {}", error.text(), context));
}

bool is_child_spawn_failure(const ChildError& error) { return error.spawn_failure() != nullptr; }

}  // namespace orvane::storage::bounded_child
