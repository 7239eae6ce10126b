// The error of every step of a people-graph projection: capture, rebuild, database and
// queries. Budget, limit and policy refusals are I/O errors of kind "other" carrying
// their fixed sentence; the item budget's deadline is the one time-out.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::graph_projection {

struct GraphError {
  struct MeetingsDirMissing { std::filesystem::path path; };
  struct Sqlite { storage::sqlite::Error error; };
  struct Io { IoError error; };
  struct Worker { std::string message; };  // the projection worker's road: shown as it is
  using Variant = std::variant<MeetingsDirMissing, Sqlite, Io, Worker>;

  template <orvane::detail::AlternativeOf<Variant> A>
  GraphError(A alt) : value(std::move(alt)) {}
  GraphError(storage::sqlite::Error error) : value(Sqlite{std::move(error)}) {}
  GraphError(IoError error) : value(Io{std::move(error)}) {}

  // "meetings directory does not exist: …", "SQLite error: …", "IO error: …" or the
  // worker's sentence.
  std::string text() const;
  // The carried I/O error, when this is one.
  const IoError* io() const;

  Variant value;
};

// A refusal of the projection: an I/O error of kind "other" with `message` as its text.
GraphError graph_refusal(std::string message);

// A failure on the projection worker's road (transport, stream, answer), as its sentence.
inline std::unexpected<GraphError> worker_error(std::string message) {
  return std::unexpected(GraphError(GraphError::Worker{std::move(message)}));
}

}  // namespace orvane::graph_projection
