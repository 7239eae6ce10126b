// One question put to the people graph: an operation with its few parameters. The
// in-process projection answers it directly; the worker service receives it as JSON
// in the form written here. Also the reading of one commitment row of the projection
// database, the shape every commitment answer shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "orvane/base/json/reader.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/graph/projection.hpp"
#include "orvane/graph/references.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::graph_projection {

struct PolicyProjectionRequest {
  struct RebuildStats {
    static const json::Record<RebuildStats>& json_record();
    bool operator==(const RebuildStats&) const = default;
  };
  struct People {
    std::uint64_t limit = 0;
    bool include_commitments = false;
    bool include_stats = false;
    static const json::Record<People>& json_record();
    bool operator==(const People&) const = default;
  };
  struct RelationshipMap {
    std::uint64_t limit = 0;
    static const json::Record<RelationshipMap>& json_record();
    bool operator==(const RelationshipMap&) const = default;
  };
  struct RelationshipContext {
    std::uint64_t limit = 0;
    static const json::Record<RelationshipContext>& json_record();
    bool operator==(const RelationshipContext&) const = default;
  };
  struct PersonProfile {
    std::string selector;  // a person's slug, name or alias
    static const json::Record<PersonProfile>& json_record();
    bool operator==(const PersonProfile&) const = default;
  };
  struct Commitments {
    std::optional<std::string> selector;
    std::uint64_t limit = 0;
    static const json::Record<Commitments>& json_record();
    bool operator==(const Commitments&) const = default;
  };
  struct LosingTouch {
    std::uint64_t limit = 0;
    static const json::Record<LosingTouch>& json_record();
    bool operator==(const LosingTouch&) const = default;
  };
  struct ParakeetBoostPhrases {
    std::uint64_t limit = 0;
    static const json::Record<ParakeetBoostPhrases>& json_record();
    bool operator==(const ParakeetBoostPhrases&) const = default;
  };
  // In the order of graph::ProjectionOperation.
  using Variant = std::variant<RebuildStats, People, RelationshipMap, RelationshipContext, PersonProfile,
                               Commitments, LosingTouch, ParakeetBoostPhrases>;

  Variant value;

  graph::ProjectionOperation operation() const { return static_cast<graph::ProjectionOperation>(value.index()); }
  // One compact object: "operation" first, then the fields in order; an absent
  // commitments selector is written as null.
  std::string write_json() const;
  bool operator==(const PolicyProjectionRequest&) const = default;
};

// Reads the object write_json writes: any key order, unknown keys skipped.
json::Read<PolicyProjectionRequest> read_request(std::string_view text);

// Columns 0 to 7 of a commitment query: text, status, due date, creation date, type,
// meeting title, meeting date, person name. Only the due date and the person may be
// NULL; any other column not holding text fails the row with SQLite's column-type error.
storage::sqlite::Result<graph::Commitment> read_commitment_row(const storage::sqlite::Statement& row);

}  // namespace orvane::graph_projection
