#include "csv_records.hpp"

#include <csv.h>

#include <algorithm>
#include <cstddef>

namespace orvane::agents_import::csv {

namespace {

// Large enough to keep libcsv's call overhead small, small enough that a reader that
// wants only the header stops early.
constexpr std::size_t chunk_bytes = 64 * 1024;

struct State {
  const std::function<bool(Record&)>* each = nullptr;
  Record current;
  bool stopped = false;
};

// Field values are never trimmed: nothing counts as a space.
int no_space(unsigned char) { return 0; }

void on_field(void* data, std::size_t size, void* state) {
  auto* s = static_cast<State*>(state);
  s->current.fields.emplace_back(static_cast<const char*>(data), size);
}

void on_record(int, void* state) {
  auto* s = static_cast<State*>(state);
  if (s->stopped) return;
  if (!(*s->each)(s->current)) s->stopped = true;
  s->current = Record{};
}

std::string error_text(int code) {
  switch (code) {
    case CSV_EPARSE: return "a double quote stands where a field cannot have one.";
    case CSV_ENOMEM:
    case CSV_ETOOBIG: return "a field is too large to hold in memory.";
    default: return "the CSV reader failed.";
  }
}

struct Parser {
  csv_parser p{};
  bool ready = false;
  Parser() {
    ready = csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) == 0;
    if (ready) csv_set_space_func(&p, no_space);
  }
  ~Parser() {
    if (ready) csv_free(&p);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

void report(State& s, std::string error) {
  if (s.stopped) return;
  s.current.error = std::move(error);
  if (!(*s.each)(s.current)) s.stopped = true;
  s.current = Record{};
}

}  // namespace

void for_each_record(std::string_view text, const std::function<bool(Record&)>& each) {
  State state;
  state.each = &each;
  std::size_t at = 0;
  while (!state.stopped) {
    Parser parser;
    if (!parser.ready) {
      report(state, error_text(CSV_ENOMEM));
      return;
    }
    bool failed = false;
    while (at < text.size() && !state.stopped) {
      std::size_t len = std::min(chunk_bytes, text.size() - at);
      std::size_t used = csv_parse(&parser.p, text.data() + at, len, on_field, on_record, &state);
      if (state.stopped) return;
      if (used < len || csv_error(&parser.p) != CSV_SUCCESS) {
        // The record at the error is lost to the end of its line; libcsv starts
        // afresh after that line.
        report(state, error_text(csv_error(&parser.p)));
        at += used;
        while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
        failed = true;
        break;
      }
      at += len;
    }
    if (failed) continue;
    if (state.stopped) return;
    if (csv_fini(&parser.p, on_field, on_record, &state) != 0 && !state.stopped)
      report(state, "a quoted field has no closing quote.");
    return;
  }
}

}  // namespace orvane::agents_import::csv
