// Bringing a projection up to date with an authorized snapshot: one row per eligible
// note, none for restricted or policy-uncertain ones, stale rows removed. Notes are
// read, parsed and tokenized on worker threads and written in path order inside one
// transaction, a savepoint per note, so a failed note undoes only itself.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <set>
#include <thread>

#include "orvane/base/diag.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/tokens.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/search/index.hpp"
#include "orvane/storage/policy_fs/seam.hpp"

namespace orvane::search::search_index {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

SearchIndexError sync_io(std::string message) { return SearchIndexError::Io{std::move(message)}; }

std::string index_key(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

std::string hex(const storage::policy_fs::Sha256& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}


// BEGIN IMMEDIATE outside a transaction, a savepoint inside one (the sync's own).
class WriteScope {
 public:
  static storage::sqlite::Result<WriteScope> begin(storage::sqlite::Connection& db) {
    if (db.autocommit()) {
      auto tx = storage::sqlite::ImmediateTransaction::begin(db);
      if (!tx) return std::unexpected(tx.error());
      return WriteScope(std::move(*tx));
    }
    auto sp = storage::sqlite::Savepoint::begin(db, "note_write");
    if (!sp) return std::unexpected(sp.error());
    return WriteScope(std::move(*sp));
  }
  storage::sqlite::Result<void> commit() {
    return std::visit([](auto& scope) { return scope.commit_or_release(); }, scope_);
  }

 private:
  struct Tx {
    storage::sqlite::ImmediateTransaction tx;
    storage::sqlite::Result<void> commit_or_release() { return tx.commit(); }
  };
  struct Sp {
    storage::sqlite::Savepoint sp;
    storage::sqlite::Result<void> commit_or_release() { return sp.release(); }
  };
  explicit WriteScope(storage::sqlite::ImmediateTransaction tx) : scope_(std::in_place_type<Tx>, Tx{std::move(tx)}) {}
  explicit WriteScope(storage::sqlite::Savepoint sp) : scope_(std::in_place_type<Sp>, Sp{std::move(sp)}) {}
  std::variant<Tx, Sp> scope_;
};

constexpr std::string_view fingerprint_sql = "SELECT mtime_ns, size_bytes, body_hash FROM meetings WHERE path = ?";

storage::sqlite::Result<std::optional<RowFingerprint>> fingerprint_with(storage::sqlite::Statement& s, std::string_view key) {
  s.reset();
  if (auto b = s.bind(1, key); !b) return std::unexpected(b.error());
  auto row = s.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<RowFingerprint>();
  return std::optional<RowFingerprint>(RowFingerprint{s.column_int64(0), s.column_int64(1), s.column_text(2)});
}

// The statements of one upsert on the main database, prepared once per sync.
struct UpsertStatements {
  storage::sqlite::Statement exists, upsert, delete_attendees, insert_attendee, fingerprint;

  static storage::sqlite::Result<UpsertStatements> prepare(storage::sqlite::Connection& db) {
    auto p = [&](std::string_view sql) { return db.prepare(sql); };
    auto exists = p("SELECT EXISTS(SELECT 1 FROM meetings WHERE path = ?)");
    auto upsert = p(
        "INSERT INTO meetings (path, title, date, content_type, attendees_json, recorded_by, mtime_ns, size_bytes, "
        "body_hash, indexed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(path) DO UPDATE SET "
        "title = excluded.title, date = excluded.date, content_type = excluded.content_type, "
        "attendees_json = excluded.attendees_json, recorded_by = excluded.recorded_by, "
        "mtime_ns = excluded.mtime_ns, size_bytes = excluded.size_bytes, body_hash = excluded.body_hash, "
        "indexed_at = excluded.indexed_at RETURNING rowid");
    auto delete_attendees = p("DELETE FROM meeting_attendees WHERE meeting_rowid = ?");
    auto insert_attendee = p("INSERT OR IGNORE INTO meeting_attendees (meeting_rowid, attendee_lower) VALUES (?, ?)");
    auto fingerprint = p(fingerprint_sql);
    for (auto* s : {&exists, &upsert, &delete_attendees, &insert_attendee, &fingerprint})
      if (!*s) return std::unexpected(s->error());
    return UpsertStatements{std::move(*exists), std::move(*upsert), std::move(*delete_attendees),
                            std::move(*insert_attendee), std::move(*fingerprint)};
  }
};

// One change to a note's full-text row, in the shard its rowid selects. An insert
// first removes the old row unless the note is new.
struct FtsOp {
  std::int64_t rowid = 0;
  bool remove_old = true;
  bool insert = false;
  std::string title, body;
};

storage::sqlite::Result<void> apply_fts(storage::sqlite::Connection& shard, const FtsOp& op) {
  if (op.remove_old) {
    auto del = shard.prepare("DELETE FROM meetings_fts WHERE rowid = ?");
    if (!del) return std::unexpected(del.error());
    if (auto b = del->bind(1, op.rowid); !b) return b;
    if (auto r = del->run(); !r) return r;
  }
  if (!op.insert) return {};
  auto ins = shard.prepare("INSERT INTO meetings_fts (rowid, title, body) VALUES (?, ?, ?)");
  if (!ins) return std::unexpected(ins.error());
  if (auto b = ins->bind(1, op.rowid); !b) return b;
  if (auto b = ins->bind(2, std::string_view(op.title)); !b) return b;
  if (auto b = ins->bind(3, std::string_view(op.body)); !b) return b;
  return ins->run();
}

// The full-text writes of one sync pass: a thread per shard applies its changes in the
// order given, inside one transaction per shard; the first failure stops that shard
// and is reported when the pass finishes (a shard at its memory bound must fail the
// sync, never leave notes out silently).
class ShardWriters {
 public:
  explicit ShardWriters(SearchIndex& index) : index_(index), lanes_(index.shard_count()) {
    for (std::size_t k = 0; k < lanes_.size(); ++k) {
      auto begun = index.shard(k).exec("BEGIN IMMEDIATE");
      if (!begun) {
        fail(begun.error());
        continue;
      }
      lanes_[k].open = true;
      try {
        lanes_[k].thread = std::jthread([this, k] { drain(k); });
      } catch (const std::system_error&) {
        lanes_[k].inline_only = true;  // applied on the caller's thread instead
      }
    }
  }
  ~ShardWriters() { (void)finish(); }

  storage::sqlite::Result<void> submit(FtsOp op) {
    const std::size_t k = index_.shard_of(op.rowid);
    Lane& lane = lanes_[k];
    if (auto failed = first_error()) return std::unexpected(*failed);
    if (lane.inline_only) {
      auto applied = apply_fts(index_.shard(k), op);
      if (!applied) fail(applied.error());
      return applied;
    }
    std::unique_lock lock(lane.mutex);
    lane.room.wait(lock, [&] { return lane.queue.size() < lane_depth || lane.stopped; });
    const bool was_empty = lane.queue.empty();
    lane.queue.push_back(std::move(op));
    lock.unlock();
    // The writer sleeps only on an empty queue: one wake-up per batch, not per note.
    if (was_empty) lane.ready.notify_one();
    return {};
  }

  // Waits for every shard, commits them, and gives the first failure.
  storage::sqlite::Result<void> finish() {
    if (finished_) return result();
    finished_ = true;
    for (Lane& lane : lanes_) {
      {
        std::lock_guard lock(lane.mutex);
        lane.closing = true;
      }
      lane.ready.notify_all();
    }
    for (Lane& lane : lanes_)
      if (lane.thread.joinable()) lane.thread.join();
    for (std::size_t k = 0; k < lanes_.size(); ++k) {
      if (!lanes_[k].open) continue;
      if (first_error()) {
        (void)index_.shard(k).exec("ROLLBACK");
      } else if (auto committed = index_.shard(k).exec("COMMIT"); !committed) {
        fail(committed.error());
        (void)index_.shard(k).exec("ROLLBACK");
      }
    }
    return result();
  }

 private:
  static constexpr std::size_t lane_depth = 64;
  struct Lane {
    std::mutex mutex;
    std::condition_variable ready, room;
    std::deque<FtsOp> queue;
    bool closing = false, stopped = false, open = false, inline_only = false;
    std::jthread thread;
  };

  void drain(std::size_t k) {
    Lane& lane = lanes_[k];
    std::deque<FtsOp> batch;
    for (;;) {
      {
        std::unique_lock lock(lane.mutex);
        lane.ready.wait(lock, [&] { return !lane.queue.empty() || lane.closing; });
        if (lane.queue.empty()) return;
        batch.swap(lane.queue);
      }
      lane.room.notify_one();
      for (const FtsOp& op : batch) {
        if (first_error()) continue;  // keep draining so the producer never blocks
        if (auto applied = apply_fts(index_.shard(k), op); !applied) fail(applied.error());
      }
      batch.clear();
    }
  }

  void fail(storage::sqlite::Error error) {
    std::lock_guard lock(error_mutex_);
    if (!error_) error_ = std::move(error);
  }
  std::optional<storage::sqlite::Error> first_error() {
    std::lock_guard lock(error_mutex_);
    return error_;
  }
  storage::sqlite::Result<void> result() {
    if (auto e = first_error()) return std::unexpected(*e);
    return {};
  }

  SearchIndex& index_;
  std::vector<Lane> lanes_;
  std::mutex error_mutex_;
  std::optional<storage::sqlite::Error> error_;
  bool finished_ = false;
};

// The writers of the pass in progress on this thread, if any: deletions made during a
// pass go through them, other writes go straight to their shard.
thread_local ShardWriters* active_writers = nullptr;

storage::sqlite::Result<void> write_fts(SearchIndex& index, FtsOp op) {
  if (active_writers != nullptr) return active_writers->submit(std::move(op));
  return apply_fts(index.shard(index.shard_of(op.rowid)), op);
}

#define ORVANE_TRY(expr)                               \
  do {                                                 \
    if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
  } while (0)

// The stored forms of a row, made where the row is prepared (on a worker thread).
struct ReadyRow {
  IndexedMeeting row;
  std::string key, attendees_json, body_hash;
  std::vector<std::string> attendees_lower;
};

ReadyRow ready(IndexedMeeting row) {
  ReadyRow out;
  out.key = index_key(row.path);
  nlohmann::json attendees = nlohmann::json::array();
  for (const auto& a : row.attendees) attendees.push_back(base::text::to_valid_utf8(a));
  out.attendees_json = "[]";
  try {
    out.attendees_json = attendees.dump();
  } catch (const nlohmann::json::exception&) {
  }
  out.body_hash = hex(row.digest);
  for (const auto& a : row.attendees) out.attendees_lower.push_back(base::text::to_lower(a));
  out.row = std::move(row);
  return out;
}

storage::sqlite::Result<bool> upsert_with(SearchIndex& index, UpsertStatements& s, ReadyRow ready_row) {
  storage::sqlite::Connection& db = index.connection();
  IndexedMeeting& row = ready_row.row;
  const std::string& key = ready_row.key;
  const std::string& attendees_json = ready_row.attendees_json;

  s.exists.reset();
  bool existed = false;
  if (s.exists.bind(1, key)) {
    auto r = s.exists.step();
    existed = r && *r && s.exists.column_int64(0) != 0;
  }
  s.exists.reset();

  auto scope = WriteScope::begin(db);
  if (!scope) return std::unexpected(scope.error());
  s.upsert.reset();
  ORVANE_TRY(s.upsert.bind(1, key));
  ORVANE_TRY(s.upsert.bind(2, std::string_view(row.title)));
  ORVANE_TRY(s.upsert.bind(3, std::string_view(row.date)));
  ORVANE_TRY(s.upsert.bind(4, std::string_view(row.content_type)));
  ORVANE_TRY(s.upsert.bind(5, std::string_view(attendees_json)));
  ORVANE_TRY(s.upsert.bind(6, std::string_view(row.recorded_by)));
  ORVANE_TRY(s.upsert.bind(7, row.mtime_ns));
  ORVANE_TRY(s.upsert.bind(8, row.size_bytes));
  ORVANE_TRY(s.upsert.bind(9, std::string_view(ready_row.body_hash)));
  ORVANE_TRY(s.upsert.bind(10, unix_seconds_now()));
  auto stepped = s.upsert.step();
  if (!stepped) return std::unexpected(stepped.error());
  if (!*stepped) return std::unexpected(storage::sqlite::Error{0, "upsert returned no rowid"});
  const std::int64_t rowid = s.upsert.column_int64(0);
  ORVANE_TRY(s.upsert.run());
  s.upsert.reset();

  s.delete_attendees.reset();
  ORVANE_TRY(s.delete_attendees.bind(1, rowid));
  ORVANE_TRY(s.delete_attendees.run());
  for (const auto& a : ready_row.attendees_lower) {
    s.insert_attendee.reset();
    ORVANE_TRY(s.insert_attendee.bind(1, rowid));
    ORVANE_TRY(s.insert_attendee.bind(2, std::string_view(a)));
    ORVANE_TRY(s.insert_attendee.run());
  }
  ORVANE_TRY(scope->commit());
  ORVANE_TRY(write_fts(index, FtsOp{rowid, existed, true, std::move(row.title_tokens), std::move(row.body_tokens)}));
  return !existed;
}

// ---- Preparing rows ----------------------------------------------------------------

struct Restricted {};
struct Uncertain {};
struct Changed {};
using Prepared = std::variant<ReadyRow, Restricted, Uncertain, Changed>;

}  // namespace

std::optional<IndexedMeeting> indexed_meeting(const fs::path& path, const note::markdown::Frontmatter& fm,
                                              std::string_view body, const storage::policy_fs::Sha256& digest) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  IndexedMeeting row;
  row.path = path;
  row.title = fm.title;
  row.date = search::hit_date(fm);
  row.content_type = std::string(note::markdown::written_form(fm.type));
  // The forms the final filter compares: normalized attendees and people, lowercased
  // (the attendee rows), and a lowercased recorded_by, so the index never drops a
  // note that the filter on the note itself keeps.
  row.attendees = fm.normalized_attendees();
  row.attendees.insert(row.attendees.end(), fm.people.begin(), fm.people.end());
  row.recorded_by = fm.recorded_by ? base::text::to_lower(*fm.recorded_by) : std::string();
  base::retrieval::append_token_stream(fm.title, row.title_tokens);
  row.body_tokens.reserve(body.size());
  base::retrieval::append_token_stream(body, row.body_tokens);
  row.digest = digest;
  const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  row.mtime_ns = ns < 0 ? 0 : ns;
  row.size_bytes = static_cast<std::int64_t>(st.st_size);
  return row;
}

namespace {

Prepared prepare_row(const search::AuthorizedCorpusSnapshot& snapshot, const fs::path& path) {
  auto note = note::markdown::read_corpus_candidate(snapshot, path);
  if (!note) return Changed{};
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Uncertain{};
  const auto split = note::markdown::split_frontmatter(note->text);
  if (split.frontmatter.empty()) return Uncertain{};
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm || base::text::trim_white_space(base::text::to_valid_utf8(fm->title)).empty()) return Uncertain{};
  if (fm->sensitivity == note::markdown::Sensitivity::Restricted) return Restricted{};
  auto row = indexed_meeting(path, *fm, split.body, note->sha256);
  if (!row) return Uncertain{};
  return ready(std::move(*row));
}

// A row made earlier from the snapshot's own text, else the note read again.
Prepared prepare_row(const search::AuthorizedCorpusSnapshot& snapshot, const fs::path& path, PreparedRows* given) {
  if (given != nullptr)
    if (auto found = given->find(path); found != given->end() && found->second) {
      IndexedMeeting row = std::move(*found->second);
      found->second.reset();
      return ready(std::move(row));
    }
  return prepare_row(snapshot, path);
}

// Rows prepared ahead on worker threads, handed out in order; at most `window`
// prepared rows wait at a time, so memory follows the consumer.
class RowPipeline {
 public:
  RowPipeline(const search::AuthorizedCorpusSnapshot& snapshot, const std::vector<fs::path>& paths, PreparedRows* given)
      : snapshot_(snapshot), paths_(paths), given_(given), slots_(paths.size()), made_(paths.size(), false) {
    // A row made already is finished on the consumer's thread: handing it through a
    // worker would only add a wake-up per note. The workers read the others.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (given != nullptr)
        if (auto found = given->find(paths[i]); found != given->end() && found->second) {
          made_[i] = true;
          continue;
        }
      to_read_.push_back(i);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>({cores, 8, to_read_.size()}));
    for (unsigned i = 0; i < count; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the started ones, or the consumer itself, do the rest
      }
    }
  }
  ~RowPipeline() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
    workers_.clear();  // joins
  }

  Prepared take(std::size_t i) {
    std::unique_lock lock(mutex_);
    if (workers_.empty() || made_[i]) {
      // Wake the workers only when this step lets the next note to read into the window.
      const std::size_t before = consumed_;
      consumed_ = i + 1;
      const bool admitted = next_ < to_read_.size() && to_read_[next_] >= before + window &&
                            to_read_[next_] < consumed_ + window;
      lock.unlock();
      if (admitted) room_.notify_all();
      return prepare_row(snapshot_, paths_[i], given_);
    }
    ready_.wait(lock, [&] { return slots_[i].has_value(); });
    Prepared out = std::move(*slots_[i]);
    slots_[i].reset();
    consumed_ = i + 1;
    room_.notify_all();
    return out;
  }

 private:
  static constexpr std::size_t window = 64;

  void work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
          return stopped_ || next_ >= to_read_.size() || to_read_[next_] < consumed_ + window;
        });
        if (stopped_ || next_ >= to_read_.size()) return;
        i = to_read_[next_++];
      }
      Prepared row = prepare_row(snapshot_, paths_[i], given_);
      {
        std::lock_guard lock(mutex_);
        slots_[i] = std::move(row);
      }
      ready_.notify_all();
    }
  }

  const search::AuthorizedCorpusSnapshot& snapshot_;
  const std::vector<fs::path>& paths_;
  PreparedRows* given_;
  std::vector<std::optional<Prepared>> slots_;
  std::vector<bool> made_;
  std::vector<std::size_t> to_read_;  // indices of the notes the workers read
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::size_t next_ = 0, consumed_ = 0;  // next_ indexes to_read_; consumed_, paths_
  bool stopped_ = false;
  std::vector<std::jthread> workers_;
};

std::uint64_t millis_since(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

bool is_projected(const fs::path& path, const fs::path& root) {
  // "md" after the last dot of a plain name; a leading dot does not count.
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "md") == 0 &&
         !exclusions::is_excluded_path(path, root);
}

Result<void> check_deadline(Clock::time_point deadline) {
  if (Clock::now() >= deadline) return std::unexpected(sync_io("meeting corpus authorization deadline elapsed"));
  return {};
}

storage::sqlite::Result<bool> upsert_meeting(SearchIndex& index, const IndexedMeeting& row) {
  auto lock = index.lock();
  auto statements = UpsertStatements::prepare(index.connection());
  if (!statements) return std::unexpected(statements.error());
  return upsert_with(index, *statements, ready(row));
}

storage::sqlite::Result<std::optional<RowFingerprint>> row_fingerprint(storage::sqlite::Connection& db, std::string_view key) {
  auto s = db.prepare(fingerprint_sql);
  if (!s) return std::unexpected(s.error());
  return fingerprint_with(*s, key);
}

storage::sqlite::Result<bool> delete_meeting(SearchIndex& index, std::string_view key) {
  storage::sqlite::Connection& db = index.connection();
  auto scope = WriteScope::begin(db);
  if (!scope) return std::unexpected(scope.error());
  auto find = db.prepare("SELECT rowid FROM meetings WHERE path = ?");
  if (!find) return std::unexpected(find.error());
  ORVANE_TRY(find->bind(1, key));
  auto row = find->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) {
    ORVANE_TRY(scope->commit());
    return false;
  }
  const std::int64_t rowid = find->column_int64(0);
  auto del = db.prepare("DELETE FROM meetings WHERE rowid = ?");  // the attendee rows go by cascade
  if (!del) return std::unexpected(del.error());
  ORVANE_TRY(del->bind(1, rowid));
  ORVANE_TRY(del->run());
  ORVANE_TRY(scope->commit());
  ORVANE_TRY(write_fts(index, FtsOp{rowid, true, false, {}, {}}));
  return true;
}

Result<bool> remove_indexed_path(SearchIndex& index, const fs::path& path) {
  auto normal = normalize_absolute_path(path.is_absolute() ? path : index.corpus_root() / path);
  if (!normal) return std::unexpected(normal.error());
  const fs::path& root = index.corpus_root();
  std::optional<fs::path> remainder;
  for (fs::path at = *normal;; at = at.parent_path()) {
    std::error_code ec;
    const fs::path real = fs::canonical(at, ec);
    if (!ec && base::util::same_path(real, root)) {
      remainder = normal->lexically_relative(at);
      break;
    }
    if (!at.has_relative_path()) break;
  }
  const auto plain = [](const fs::path& rel) {
    if (rel.empty() || rel == ".") return false;
    for (const auto& part : rel)
      if (part.empty() || part == "." || part == "..") return false;
    return true;
  };
  if (!remainder || !plain(*remainder))
    return std::unexpected(sync_io("meeting path is outside the configured corpus: " + path.string()));
  const std::string key = index_key(root / *remainder);

  auto lock = index.lock();
  storage::sqlite::Result<bool> deleted = false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    deleted = delete_meeting(index, key);
    if (deleted || !storage::sqlite::is_busy(deleted.error())) break;
  }
  if (!deleted) return std::unexpected(SearchIndexError(deleted.error()));
  if (*deleted && index.connection().autocommit())
    if (auto c = index.connection().exec("PRAGMA wal_checkpoint(TRUNCATE);"); !c)
      return std::unexpected(SearchIndexError(c.error()));
  return *deleted;
}

namespace {

Result<SearchIndexSyncStats> sync_paths(SearchIndex& index, const fs::path& configured, SearchMode mode,
                                        const search::AuthorizedCorpusSnapshot& snapshot,
                                        const std::vector<fs::path>* only, PreparedRows* given);

}  // namespace

Result<SearchIndexSyncStats> sync_authorized_corpus(SearchIndex& index, const fs::path& configured, SearchMode mode,
                                                    const search::AuthorizedCorpusSnapshot& snapshot) {
  return sync_paths(index, configured, mode, snapshot, nullptr, nullptr);
}

Result<SearchIndexSyncStats> sync_authorized_notes(SearchIndex& index, const fs::path& configured, SearchMode mode,
                                                   const search::AuthorizedCorpusSnapshot& snapshot,
                                                   const std::vector<fs::path>& paths, PreparedRows* prepared) {
  return sync_paths(index, configured, mode, snapshot, &paths, prepared);
}

namespace {

Result<SearchIndexSyncStats> sync_paths(SearchIndex& index, const fs::path& configured, SearchMode mode,
                                        const search::AuthorizedCorpusSnapshot& snapshot,
                                        const std::vector<fs::path>* only, PreparedRows* given) {
  const auto start = Clock::now();
  const auto deadline = snapshot.budget.deadline;
  ORVANE_TRY(check_deadline(deadline));
  auto root = resolve_corpus_root(configured);
  if (!root) return std::unexpected(root.error());
  if (!base::util::same_path(*root, index.corpus_root()))
    return std::unexpected(sync_io("configured meeting corpus no longer matches the index binding: " + configured.string()));
  if (mode == SearchMode::Rebuild) {
    auto lock = index.lock();
    if (auto r = search::schema::rebuild(index.connection()); !r) return std::unexpected(SearchIndexError(r.error()));
    for (std::size_t k = 0; k < index.shard_count(); ++k)
      if (auto r = search::schema::rebuild_fts_shard(index.shard(k), index.prefix_indexes()); !r) return std::unexpected(SearchIndexError(r.error()));
  }

  SearchIndexSyncStats stats;
  std::vector<fs::path> paths;
  if (only != nullptr) {
    for (const fs::path& path : *only)
      if (snapshot.files.contains(path) && is_projected(path, index.corpus_root())) paths.push_back(path);
  } else {
    for (const auto& [path, revision] : snapshot.files)
      if (is_projected(path, index.corpus_root())) paths.push_back(path);
  }
  std::set<std::string> seen;

  {
    RowPipeline rows(snapshot, paths, given);
    auto statements = [&] {
      auto lock = index.lock();
      return UpsertStatements::prepare(index.connection());
    }();
    if (!statements) return std::unexpected(SearchIndexError(statements.error()));
    // One transaction for the pass; every note writes under its own savepoint.
    std::optional<storage::sqlite::ImmediateTransaction> pass;
    {
      auto lock = index.lock();
      auto begun = storage::sqlite::ImmediateTransaction::begin(index.connection());
      if (!begun) return std::unexpected(SearchIndexError(begun.error()));
      pass.emplace(std::move(*begun));
    }
    ShardWriters writers(index);
    active_writers = &writers;
    struct Leave {
      ~Leave() { active_writers = nullptr; }
    } leave;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      ORVANE_TRY(check_deadline(deadline));
      storage::policy_fs::seam::reach("search_index.before_note");
      Prepared prepared = rows.take(i);
      const fs::path& path = paths[i];
      if (std::holds_alternative<Changed>(prepared))
        return std::unexpected(sync_io("meeting changed while building the authorized search projection"));
      if (std::holds_alternative<Restricted>(prepared)) {
        auto removed = remove_indexed_path(index, path);
        if (!removed) return std::unexpected(removed.error());
        stats.removed += *removed ? 1 : 0;
        continue;
      }
      if (std::holds_alternative<Uncertain>(prepared)) {
        (void)remove_indexed_path(index, path);
        if (!note::markdown::warn_if_left_out(path))
          base::diag::logger("orvane_core::search_index")->warn("policy-uncertain meeting excluded from search index");
        ++stats.errored;
        continue;
      }
      ReadyRow& row = std::get<ReadyRow>(prepared);
      seen.insert(row.key);
      {
        auto lock = index.lock();
        auto stored = fingerprint_with(statements->fingerprint, row.key);
        if (!stored) return std::unexpected(SearchIndexError(stored.error()));
        if (*stored && **stored == RowFingerprint{row.row.mtime_ns, row.row.size_bytes, row.body_hash}) continue;
      }
      storage::sqlite::Result<bool> written = [&] {
        auto lock = index.lock();
        return upsert_with(index, *statements, std::move(row));
      }();
      if (!written) {
        // A projection at its memory bound would silently cover part of the library.
        if (storage::sqlite::is_full(written.error())) return std::unexpected(SearchIndexError(written.error()));
        base::diag::logger("orvane_core::search_index")->warn("search-index upsert failed for an authorized meeting");
        ++stats.errored;
      } else {
        ++(*written ? stats.indexed : stats.updated);
      }
      ORVANE_TRY(check_deadline(deadline));
    }
    auto lock = index.lock();
    active_writers = nullptr;
    if (auto shards = writers.finish(); !shards) return std::unexpected(SearchIndexError(shards.error()));
    if (auto committed = pass->commit(); !committed) return std::unexpected(SearchIndexError(committed.error()));
  }

  std::vector<std::string> listed;
  {
    auto lock = index.lock();
    auto all = index.connection().prepare("SELECT path FROM meetings");
    if (!all) return std::unexpected(SearchIndexError(all.error()));
    for (;;) {
      auto row = all->step();
      if (!row) return std::unexpected(SearchIndexError(row.error()));
      if (!*row) break;
      if (!all->is_null(0)) listed.push_back(all->column_text(0));
    }
  }
  for (const std::string& path : listed) {
    if (seen.contains(path)) continue;
    ORVANE_TRY(check_deadline(deadline));
    if (auto removed = remove_indexed_path(index, path); removed) {
      ++stats.removed;
    } else {
      base::diag::logger("orvane_core::search_index")->warn("search-index deletion failed for a stale meeting row");
      ++stats.errored;
    }
  }
  ORVANE_TRY(check_deadline(deadline));
  stats.duration_ms = millis_since(start);
  return stats;
}

}  // namespace

Result<std::vector<search::SearchHit>> restricted_projection(std::string_view, const search::SearchFilters& filters,
                                                            const search::AuthorizedCorpusSnapshot& snapshot,
                                                            const std::vector<fs::path>* restricted) {
  std::vector<search::SearchHit> hits;
  if (!filters.include_restricted) return hits;
  std::vector<fs::path> all;
  if (restricted == nullptr) {
    for (const auto& [path, revision] : snapshot.files) all.push_back(path);
    restricted = &all;
  }
  for (const fs::path& path : *restricted) {
    auto note = note::markdown::read_corpus_candidate(snapshot, path);
    if (!note) return std::unexpected(sync_io("meeting changed while building the authorized restricted projection"));
    const auto split = note::markdown::split_frontmatter(note->text);
    if (split.frontmatter.empty()) continue;
    auto fm = note::markdown::read_frontmatter(split.frontmatter);
    if (!fm || fm->sensitivity != note::markdown::Sensitivity::Restricted) continue;
    // The filters of the final rule that this projection knows, in their forms.
    search::SearchFilters known;
    known.content_type = filters.content_type;
    known.since = filters.since;
    known.attendee = filters.attendee;
    known.recorded_by = filters.recorded_by;
    if (!search::filters_keep(*fm, known)) continue;
    hits.push_back({path, fm->title, search::hit_date(*fm), std::string(note::markdown::written_form(fm->type)), "", {}, {}});
  }
  std::ranges::stable_sort(hits, [](const auto& a, const auto& b) { return a.date > b.date; });
  return hits;
}

}  // namespace orvane::search::search_index

namespace orvane::search::exclusions {

bool is_excluded_path(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // the trailing element of "dir/"
    if (p == path.end() || *p != *r) return true;
    ++p;
  }
  for (; p != path.end(); ++p)
    for (std::string_view excluded : {".git", "failed", "archive", "processed", "failed-captures"})
      if (p->native() == excluded) return true;
  return false;
}

}  // namespace orvane::search::exclusions
