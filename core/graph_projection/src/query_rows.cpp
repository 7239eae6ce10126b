#include "query_rows.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::graph_projection::query_rows {

namespace {

// The reader's error for a column of the wrong type, as SQLite's bindings word it.
storage::sqlite::Error column_mismatch(const Statement& row, int column) {
  return {SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {}", row.column_type_name(column),
                                       column, row.column_name(column))};
}

std::unexpected<GraphError> column_type_error(const Statement& row, int column) {
  return std::unexpected(GraphError(column_mismatch(row, column)));
}

std::unexpected<GraphError> no_row() {
  return std::unexpected(GraphError(storage::sqlite::Error{SQLITE_DONE, "Query returned no rows"}));
}

}  // namespace

Graph<Statement> prepare(Connection& db, std::initializer_list<std::string_view> lines) {
  std::string sql;
  for (const std::string_view line : lines) {
    if (!sql.empty()) sql += '\n';
    sql += line;
  }
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(GraphError(std::move(statement.error())));
  return std::move(*statement);
}

Graph<bool> fetch(Statement& statement, const ProjectionDeadline& deadline, std::uint64_t taken,
                  std::uint64_t row_budget, std::string_view over_budget) {
  auto row = statement.step();
  if (row && !*row) return false;
  if (auto in_time = check_deadline(deadline); !in_time) return std::unexpected(std::move(in_time.error()));
  if (taken >= row_budget) return refuse(over_budget);
  if (!row) return std::unexpected(GraphError(std::move(row.error())));
  return true;
}

storage::sqlite::Result<std::string> text_column(const Statement& row, int column) {
  if (!row.is_text(column)) return std::unexpected(column_mismatch(row, column));
  return row.column_text(column);
}

storage::sqlite::Result<std::optional<std::string>> optional_text_column(const Statement& row, int column) {
  if (row.is_null(column)) return std::optional<std::string>();
  auto value = text_column(row, column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

Graph<std::string> text(const Statement& row, int column) {
  auto value = text_column(row, column);
  if (!value) return std::unexpected(GraphError(std::move(value.error())));
  return std::move(*value);
}

Graph<std::optional<std::string>> optional_text(const Statement& row, int column) {
  auto value = optional_text_column(row, column);
  if (!value) return std::unexpected(GraphError(std::move(value.error())));
  return std::move(*value);
}

Graph<std::int64_t> integer(const Statement& row, int column) {
  if (row.column_type_name(column) != "Integer") return column_type_error(row, column);
  return row.column_int64(column);
}

Graph<std::int64_t> single_integer(Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(GraphError(std::move(row.error())));
  if (!*row) return no_row();
  return integer(statement, 0);
}

Graph<std::string> single_text(Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(GraphError(std::move(row.error())));
  if (!*row) return no_row();
  return text(statement, 0);
}

Graph<void> charge(QueryByteBudget& budget, std::initializer_list<std::string_view> texts) {
  for (const std::string_view t : texts)
    if (auto charged = charge_query_bytes(budget, t.size()); !charged) return charged;
  return {};
}

Graph<void> charge(QueryByteBudget& budget, const std::optional<std::string>& text) {
  return text ? charge_query_bytes(budget, text->size()) : Graph<void>{};
}

}  // namespace orvane::graph_projection::query_rows
