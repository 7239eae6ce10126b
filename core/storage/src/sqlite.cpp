#include "orvane/storage/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

namespace orvane::storage::sqlite {

namespace {

// Before SQLite's first use: no global statistics of its allocations, whose one mutex
// every allocation of every connection would otherwise take (it serialised the
// parallel search projection). Too late when SQLite is already in use: then nothing
// changes.
void configure_once() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_initialize() == SQLITE_OK;
  }();
  (void)configured;
}

int limit_id(Limit limit) {
  switch (limit) {
    case Limit::Length: return SQLITE_LIMIT_LENGTH;
    case Limit::SqlLength: return SQLITE_LIMIT_SQL_LENGTH;
    case Limit::Column: return SQLITE_LIMIT_COLUMN;
    case Limit::ExprDepth: return SQLITE_LIMIT_EXPR_DEPTH;
    case Limit::CompoundSelect: return SQLITE_LIMIT_COMPOUND_SELECT;
    case Limit::VdbeOp: return SQLITE_LIMIT_VDBE_OP;
    case Limit::FunctionArg: return SQLITE_LIMIT_FUNCTION_ARG;
    case Limit::Attached: return SQLITE_LIMIT_ATTACHED;
    case Limit::LikePatternLength: return SQLITE_LIMIT_LIKE_PATTERN_LENGTH;
    case Limit::VariableNumber: return SQLITE_LIMIT_VARIABLE_NUMBER;
    case Limit::TriggerDepth: return SQLITE_LIMIT_TRIGGER_DEPTH;
    case Limit::WorkerThreads: return SQLITE_LIMIT_WORKER_THREADS;
  }
  return SQLITE_LIMIT_LENGTH;
}

int call_progress(void* interrupt) { return (*static_cast<std::function<bool()>*>(interrupt))() ? 1 : 0; }

}  // namespace

Result<Connection> Connection::open_with(const char* name, int flags) {
  configure_once();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name, &db, flags, nullptr);
  Connection connection(db);
  if (rc != SQLITE_OK) {
    if (db == nullptr) return std::unexpected(Error{rc, sqlite3_errstr(rc)});
    return std::unexpected(connection.last_error());
  }
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

Result<Connection> Connection::open(const std::filesystem::path& path, int busy_timeout_ms) {
  auto connection = open_with(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                                                SQLITE_OPEN_PRIVATECACHE);
  if (connection) sqlite3_busy_timeout(connection->handle(), busy_timeout_ms);
  return connection;
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path, int busy_timeout_ms) {
  auto connection = open_with(path.c_str(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_PRIVATECACHE);
  if (connection) sqlite3_busy_timeout(connection->handle(), busy_timeout_ms);
  return connection;
}

void Connection::set_progress_handler(int instructions, std::function<bool()> interrupt) {
  if (!interrupt) {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    progress_.reset();
    return;
  }
  auto held = std::make_unique<std::function<bool()>>(std::move(interrupt));
  sqlite3_progress_handler(db_, instructions, &call_progress, held.get());
  progress_ = std::move(held);
}

int Connection::set_limit(Limit limit, int value) {
  (void)sqlite3_limit(db_, limit_id(limit), value);
  return sqlite3_limit(db_, limit_id(limit), -1);
}

int Connection::limit(Limit limit) const { return sqlite3_limit(db_, limit_id(limit), -1); }

Result<Connection> Connection::open_memory() {
  auto connection = open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!connection) return connection;
  if (auto on = connection->exec("PRAGMA foreign_keys=ON"); !on) return std::unexpected(on.error());
  return connection;
}

Result<Connection> Connection::open_memory_uri() {
  return open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<std::int64_t> Connection::query_int(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error{0, "query returned no row"});
  return statement->column_int64(0);
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

Result<void> Connection::fts5_command(std::string_view table, std::string_view command, std::int64_t value) {
  // The table name is ours, never outside text; the command and value are bound.
  std::string sql = "INSERT INTO ";
  sql.append(table).append("(").append(table).append(", rank) VALUES(?, ?)");
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto b = statement->bind(1, command); !b) return b;
  if (auto b = statement->bind(2, value); !b) return b;
  return statement->run();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    progress_ = std::move(other.progress_);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Error Connection::last_error() const { return Error{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)}; }

Result<void> Connection::exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error error{sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errstr(rc)};
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  return Statement(db_, stmt);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<void> Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(Error{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
}

Result<void> Statement::bind(int index, std::int64_t value) { return check(sqlite3_bind_int64(stmt_, index, value)); }
Result<void> Statement::bind(int index, double value) { return check(sqlite3_bind_double(stmt_, index, value)); }
Result<void> Statement::bind(int index, std::string_view text) {
  return check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind_blob(int index, std::span<const std::byte> bytes) {
  // A zero-length blob is still a blob, not NULL.
  static const std::byte empty{};
  return check(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}
Result<void> Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(Error{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset(bool clear) {
  sqlite3_reset(stmt_);
  if (clear) sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
bool Statement::is_text(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_TEXT; }
std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name == nullptr ? std::string() : std::string(name);
}
std::string Statement::column_type_name(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }
std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}
std::span<const std::byte> Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) return {};
  return {static_cast<const std::byte*>(data), static_cast<std::size_t>(n)};
}

Result<ImmediateTransaction> ImmediateTransaction::begin(Connection& db) {
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  return ImmediateTransaction(&db);
}

ImmediateTransaction::~ImmediateTransaction() {
  if (db_ != nullptr) (void)db_->exec("ROLLBACK");
}

Result<void> ImmediateTransaction::commit() {
  auto done = db_->exec("COMMIT");
  if (done) db_ = nullptr;
  return done;
}

Result<Savepoint> Savepoint::begin(Connection& db, std::string name) {
  if (auto begun = db.exec("SAVEPOINT " + name); !begun) return std::unexpected(begun.error());
  return Savepoint(&db, std::move(name));
}

Savepoint::~Savepoint() {
  if (db_ == nullptr) return;
  (void)db_->exec("ROLLBACK TO " + name_);
  (void)db_->exec("RELEASE " + name_);
}

Result<void> Savepoint::release() {
  auto done = db_->exec("RELEASE " + name_);
  if (done) db_ = nullptr;
  return done;
}

bool is_full(const Error& error) {
  const int primary = error.code & 0xff;
  return primary == SQLITE_FULL || primary == SQLITE_NOMEM;
}

bool is_busy(const Error& error) { return (error.code & 0xff) == SQLITE_BUSY; }
bool is_interrupted(const Error& error) { return (error.code & 0xff) == SQLITE_INTERRUPT; }

void narrow_store_files(const std::filesystem::path& database) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = database.string() + suffix;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) == 0600) continue;
    while (::fchmodat(AT_FDCWD, file.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0 && errno == EINTR) {
    }
  }
}

}  // namespace orvane::storage::sqlite
