// What every query loop of the projection shares: statements given line by line, one
// fetch that tests the deadline and the row budget before a row is used, typed columns
// that refuse a stored value of another type, and charging kept texts to the answer's
// byte budget.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/graph_projection/budget.hpp"
#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::graph_projection::query_rows {

using storage::sqlite::Connection;
using storage::sqlite::Statement;

template <class T>
using Graph = std::expected<T, GraphError>;

// The statement's lines joined by line breaks, prepared on `db`.
Graph<Statement> prepare(Connection& db, std::initializer_list<std::string_view> lines);

// Steps to the next row: false at the end. A row is used only once the deadline has
// not passed, fewer than `row_budget` rows were taken before it (else `over_budget`),
// and SQLite gave it without an error, tested in that order.
Graph<bool> fetch(Statement& statement, const ProjectionDeadline& deadline, std::uint64_t taken,
                  std::uint64_t row_budget, std::string_view over_budget);

// The same typed reads at SQLite's level, for readers whose callers want its error.
storage::sqlite::Result<std::string> text_column(const Statement& row, int column);
storage::sqlite::Result<std::optional<std::string>> optional_text_column(const Statement& row, int column);

Graph<std::string> text(const Statement& row, int column);
// NULL is none.
Graph<std::optional<std::string>> optional_text(const Statement& row, int column);
Graph<std::int64_t> integer(const Statement& row, int column);

// The one integer a statement gives; no row is an SQLite error.
Graph<std::int64_t> single_integer(Statement& statement);
Graph<std::string> single_text(Statement& statement);

// Each text's length, in order, stopping at the first failure.
Graph<void> charge(QueryByteBudget& budget, std::initializer_list<std::string_view> texts);
Graph<void> charge(QueryByteBudget& budget, const std::optional<std::string>& text);

// The first failure among a row's columns, if any: failure_of each, in column order.
template <class T>
const GraphError* failure_of(const Graph<T>& value) {
  return value ? nullptr : &value.error();
}
inline const GraphError* first_failure(std::initializer_list<const GraphError*> failures) {
  for (const GraphError* failed : failures)
    if (failed) return failed;
  return nullptr;
}

// The sentence of a budget or limit refused by a query.
inline std::unexpected<GraphError> refuse(std::string_view message) {
  return std::unexpected(graph_refusal(std::string(message)));
}

}  // namespace orvane::graph_projection::query_rows
