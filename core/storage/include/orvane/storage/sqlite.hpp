// A thin RAII layer over SQLite's C API for the stores of the data directory: a
// connection with its busy timeout, prepared statements with typed binds and columns,
// and the immediate-transaction guard every writer starts with, so two writers
// serialise on the write lock instead of failing at commit. Readers of stores another
// process writes open them read-only and bound their statements with a progress check.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::storage::sqlite {

struct Error {
  int code = 0;         // SQLite's extended result code; 0 for errors of our own
  std::string message;  // SQLite's own text ("voice samples are immutable" for a trigger)
  const std::string& text() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

class Statement;

// The per-connection limits a reader may narrow (SQLite's SQLITE_LIMIT_* categories).
enum class Limit : std::uint8_t {
  Length, SqlLength, Column, ExprDepth, CompoundSelect, VdbeOp, FunctionArg, Attached,
  LikePatternLength, VariableNumber, TriggerDepth, WorkerThreads,
};

class Connection {
 public:
  // Read-write, created when missing, with the given busy timeout. A final symbolic
  // link is refused and the connection never shares a cache with another.
  static Result<Connection> open(const std::filesystem::path& path, int busy_timeout_ms);
  // Read-only, never created, a final symbolic link refused, a private cache: what a
  // reader of another process's store opens, so nothing it does can write there.
  static Result<Connection> open_read_only(const std::filesystem::path& path, int busy_timeout_ms);
  // A private database in memory, for one owner that serialises access itself (no
  // connection mutex), with foreign keys enforced.
  static Result<Connection> open_memory();
  // The same private database in memory opened as ":memory:" with URI names allowed
  // and foreign keys left off (SQLite's default): a caller that sets its own policy.
  static Result<Connection> open_memory_uri();

  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), progress_(std::move(other.progress_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements that return no rows the caller needs.
  Result<void> exec(const std::string& sql);
  Result<Statement> prepare(std::string_view sql);
  // The first column of the first row as an integer ("PRAGMA page_size").
  Result<std::int64_t> query_int(std::string_view sql);
  // False while a transaction is open.
  bool autocommit() const;
  // An FTS5 table's special insert: INSERT INTO t(t, rank) VALUES(command, value).
  Result<void> fts5_command(std::string_view table, std::string_view command, std::int64_t value);
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  sqlite3* handle() const { return db_; }

  // Calls `interrupt` every `instructions` virtual-machine instructions of every
  // statement; once it answers true the running statement fails with SQLITE_INTERRUPT.
  // An empty function removes the handler.
  void set_progress_handler(int instructions, std::function<bool()> interrupt);
  // Sets a per-connection limit and answers the limit in force afterwards, read back:
  // SQLite lowers a value above its compiled ceiling without saying so.
  int set_limit(Limit limit, int value);
  int limit(Limit limit) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  // Opens `name` with `flags`, extended result codes on; the handle is closed on failure.
  static Result<Connection> open_with(const char* name, int flags);
  Error last_error() const;
  sqlite3* db_ = nullptr;
  // Held apart from the connection so the address SQLite keeps survives a move.
  std::unique_ptr<std::function<bool()>> progress_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in SQL ("?1").
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind_blob(int index, std::span<const std::byte> bytes);
  Result<void> bind_null(int index);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // True while a row is ready; false once the statement is done.
  Result<bool> step();
  // Runs to completion, ignoring any rows.
  Result<void> run();
  // Ready to run again; with `clear`, every parameter is NULL again.
  void reset(bool clear = true);

  bool is_null(int column) const;
  // Stored as TEXT, not NULL, a number or a BLOB: readers that must not coerce ask first.
  bool is_text(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::span<const std::byte> column_blob(int column) const;
  // The result column's name, and its value's storage class as SQLite names it
  // ("Integer", "Real", "Text", "Blob", "Null"), for a reader's column-type error.
  std::string column_name(int column) const;
  std::string column_type_name(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<void> check(int rc) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// "BEGIN IMMEDIATE" on creation; rolled back on destruction unless committed.
class ImmediateTransaction {
 public:
  static Result<ImmediateTransaction> begin(Connection& db);
  ImmediateTransaction(ImmediateTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  ImmediateTransaction& operator=(ImmediateTransaction&&) = delete;
  ~ImmediateTransaction();
  Result<void> commit();

 private:
  explicit ImmediateTransaction(Connection* db) : db_(db) {}
  Connection* db_;
};

// "SAVEPOINT" on creation; rolled back to and released on destruction unless released.
// Nested inside an open transaction, it undoes one step without ending the transaction.
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& db, std::string name);
  Savepoint(Savepoint&& other) noexcept : db_(std::exchange(other.db_, nullptr)), name_(std::move(other.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Result<void> release();

 private:
  Savepoint(Connection* db, std::string name) : db_(db), name_(std::move(name)) {}
  Connection* db_;
  std::string name_;
};

// SQLite's result codes a caller tells apart.
bool is_full(const Error& error);  // SQLITE_FULL or SQLITE_NOMEM: the database hit its bound
bool is_busy(const Error& error);
bool is_interrupted(const Error& error);  // SQLITE_INTERRUPT: a progress handler stopped it

// Narrows a store made before its files were created private (the database, "-wal",
// "-shm") to 0600 while connections are open on it. No descriptor of the files is
// opened and closed: closing one would drop every POSIX lock this process holds on
// them, and another connection would then take the shared memory for unused and reset
// it under us. The no-follow chmod goes through a path handle; a link is left alone.
void narrow_store_files(const std::filesystem::path& database);

}  // namespace orvane::storage::sqlite
