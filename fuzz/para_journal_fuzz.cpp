// The PARA journal's readers over outside bytes: the record reader, one journal file
// as recovery reads it, and two files read together as a pair (the input split at its
// first NUL, which no journal holds). Bad bytes are an error value or a malformed
// file, never a crash; a record the reader accepts is written back by the encoder in
// its one canonical form, which reads back as the same record and the same bytes.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_home.hpp"
#include "para_journal.hpp"
#include "para_journal_file.hpp"
#include "para_journal_pair.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::knowledge;
using Kind = RecyclableJournalRead::Kind;

void require(bool holds) {
  if (!holds) std::abort();
}

void put(const fs::path& path, std::string_view bytes) {
  orvane::test_support::write_text(path, std::string(bytes));
  ::chmod(path.c_str(), 0600);
}

// Either refused for a stated reason, or canonical: its bytes read back as the record
// and encode to themselves.
void encodes_canonically(const ParaTransactionManifest& record) {
  auto bytes = encode_para_journal(record);
  if (!bytes) {
    const std::string& why = bytes.error().message;
    require(why == "PARA transaction cannot encode a non-UTF-8 entry" ||
            why == "knowledge reconciliation JSON exceeded its byte bound");
    return;
  }
  require(bytes->size() <= para_journal_byte_bound);
  auto again = read_para_journal(*bytes);
  require(again.has_value() && *again == record);
  auto twice = encode_para_journal(*again);
  require(twice.has_value() && *twice == *bytes);
}

// One journal file: empty is absent, a record is exactly what the reader makes of the
// bytes, anything else is malformed with its handle kept.
void reads_as_a_file(const fs::path& path, std::string_view bytes) {
  put(path, bytes);
  auto read = read_recyclable_journal(path);
  require(read.has_value());
  auto record = read_para_journal(bytes);
  if (bytes.empty()) {
    require(read->kind == Kind::Absent && !read->record);
  } else if (record) {
    require(read->kind == Kind::Record && read->record == *record);
  } else {
    require(read->kind == Kind::Malformed && !read->record);
  }
}

// Two files as one pair: a current side holds a record; no record at all is none.
void resolves_as_a_pair(const fs::path& space, std::string_view a, std::string_view b) {
  auto names = recyclable_names(space, "ann");
  require(names.has_value());
  put(names->journal_a, a);
  put(names->journal_b, b);
  auto pair = read_journal_pair(*names);
  require(pair.has_value());
  auto side = resolve_journal_pair(space, *pair);
  if (!side) return;
  if (!*side) {
    require(pair->a.kind != Kind::Record && pair->b.kind != Kind::Record);
    return;
  }
  const auto& current = **side == PairSide::A ? pair->a : pair->b;
  require(current.kind == Kind::Record && current.record.has_value());
  if (is_terminal(*current.record)) require(terminal_layout_of(*current.record).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const fs::path space = [] {
    const fs::path folder = orvane::fuzz::Home::get().fresh("para-journal");
    ::chmod(folder.c_str(), 0700);
    return folder;
  }();

  if (auto record = read_para_journal(bytes)) encodes_canonically(*record);
  reads_as_a_file(space / "one.journal", bytes);
  const std::size_t split = bytes.find('\0');
  if (split != std::string_view::npos) resolves_as_a_pair(space, bytes.substr(0, split), bytes.substr(split + 1));
  return 0;
}
