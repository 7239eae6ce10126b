// What every meeting view pays to show confirmed speaker names: materializing the
// correction store of a whole library (50,000 notes, four confirmed labels each, so
// 200,000 speaker rows) beside the floor of one raw SQLite select of the same eight
// columns fed to the same SHA-256, measured in one run; then one meeting's load.
// PELLUM_OVERLAYS_BENCH_NOTES makes the library smaller for a quick check.
#include <sqlite3.h>
#include <stdlib.h>

#include <fmt/core.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "best_time.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/graph/overlays.hpp"

namespace {

namespace fs = std::filesystem;
namespace overlays = orvane::graph::overlays;
using Clock = std::chrono::steady_clock;

constexpr int labels_per_note = 4;

using orvane::bench::best_ms;

int notes_wanted() {
  const char* value = std::getenv("PELLUM_OVERLAYS_BENCH_NOTES");
  if (value == nullptr || *value == '\0') return 50'000;
  const int notes = std::atoi(value);
  if (notes <= 0) throw std::runtime_error("PELLUM_OVERLAYS_BENCH_NOTES must be a positive number");
  return notes;
}

std::string meeting_path(int note) { return fmt::format("/home/bench/Meetings/2025-03-04 Weekly sync {:05}.md", note); }

// The store as the writer leaves it, filled in one transaction.
void fill(const fs::path& store, int notes) {
  auto db = overlays::open_store(store);
  if (!db) throw std::runtime_error(db.error().text());
  if (!db->exec("BEGIN")) throw std::runtime_error("begin");
  auto insert = db->prepare(
      "INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, reversible_to, note, created_at, "
      "source_sha256) VALUES (?1, 'speaker', ?2, 'high', 'manual', ?3, 'desktop confirm', ?4, ?5)");
  if (!insert) throw std::runtime_error(insert.error().text());
  for (int note = 0; note < notes; ++note) {
    const std::string sha = fmt::format("{:064x}", static_cast<unsigned>(note) * 2654435761u);
    for (int label = 0; label < labels_per_note; ++label) {
      const std::string key = fmt::format("meeting:{}#speaker:SPEAKER_{:02}", meeting_path(note), label);
      const std::string name = fmt::format("Person {} {}", note % 5000, label);
      const std::string previous = fmt::format("Speaker {}", label + 1);
      const std::string at = fmt::format("2025-03-04T10:{:02}:{:02}.118+00:00", note % 60, label);
      (void)insert->bind(1, std::string_view(key));
      (void)insert->bind(2, std::string_view(name));
      (void)insert->bind(3, std::string_view(previous));
      (void)insert->bind(4, std::string_view(at));
      (void)insert->bind(5, std::string_view(sha));
      if (auto ran = insert->run(); !ran) throw std::runtime_error(ran.error().text());
      insert->reset();
    }
  }
  if (!db->exec("COMMIT")) throw std::runtime_error("commit");
}

// The floor: the same select in the same order, every column into the same digest
// encoding, nothing validated and nothing kept.
std::size_t raw_select(const fs::path& store) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw std::runtime_error("open");
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT entity_key, value, confidence, source, reversible_to, note, created_at, source_sha256 "
                     "FROM overlays WHERE overlay_type = 'speaker' ORDER BY entity_key ASC, created_at ASC, id ASC",
                     -1, &q, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, "orvane.speaker-overlays.v1", 27);  // with its zero byte
  std::size_t rows = 0;
  while (sqlite3_step(q) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < 8; ++c) {
      if (sqlite3_column_type(q, c) == SQLITE_NULL) {
        EVP_DigestUpdate(ctx, "", 1);
        continue;
      }
      const auto* text = sqlite3_column_text(q, c);
      std::uint64_t size = static_cast<std::uint64_t>(sqlite3_column_bytes(q, c));
      unsigned char header[9] = {1};
      for (int i = 1; i < 9; ++i, size >>= 8) header[i] = static_cast<unsigned char>(size & 0xff);
      EVP_DigestUpdate(ctx, header, sizeof header);
      EVP_DigestUpdate(ctx, text, static_cast<std::size_t>(sqlite3_column_bytes(q, c)));
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_DigestFinal_ex(ctx, digest, &digest_size);
  EVP_MD_CTX_free(ctx);
  sqlite3_finalize(q);
  sqlite3_close_v2(db);
  return rows;
}

}  // namespace

int main() {
  const int notes = notes_wanted();
  char pattern[] = "/tmp/pellum-overlays-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path store = root / "home" / "overlays.db";
  fill(store, notes);
  const std::size_t rows = static_cast<std::size_t>(notes) * labels_per_note;

  const int runs = 5;
  const double floor = best_ms(runs, [&] {
    if (raw_select(store) != rows) throw std::runtime_error("bad fixture");
  });
  const double ours = best_ms(runs, [&] {
    auto set = overlays::materialize_corrections(store, Clock::now() + std::chrono::seconds(5));
    if (!set) throw std::runtime_error(set.error().text());
    if (set->by_meeting.size() != static_cast<std::size_t>(notes)) throw std::runtime_error("bad set");
  });
  const fs::path one = meeting_path(notes / 2);
  // The note's own bytes, which a view has read anyway: its speakers' lines are what a
  // confirmation follows when the note is renamed.
  std::string note = "---\ntitle: Weekly sync\n---\n\n## Transcript\n\n";
  for (int label = 0; label < labels_per_note; ++label)
    note += fmt::format("[SPEAKER_{:02} 00:{:02}:00] Line {} of the meeting.\n", label, label, label);
  const double meeting = best_ms(runs, [&] {
    auto loaded = overlays::load_speaker_confirmations_for_meeting_at(store, one, note);
    if (!loaded || loaded->size() != labels_per_note) throw std::runtime_error("bad meeting");
  });

  fmt::print("speaker rows:                                  {}\n", rows);
  fmt::print("raw select of eight columns with SHA-256:      {:.1f} ms\n", floor);
  fmt::print("materialize_corrections:                       {:.1f} ms\n", ours);
  fmt::print("load_speaker_confirmations_for_meeting_at:     {:.1f} ms\n", meeting);
  fs::remove_all(root);
  fmt::print("overlays_bench: materialize / raw select = {:.2f} (goal: <= 1.5)\n", ours / floor);
  return 0;
}
