// snippet() as FTS5 makes it: the window of `tokens` tokens that scores best (1000 for
// each phrase it holds, 1 for each further hit, 100 more for a window starting a
// sentence and 120 for one starting the text, the first of equal scores winning), moved
// so that its hits sit in its middle, with its hits marked and an ellipsis where text is
// cut. Each window's score comes from the hits' offsets by binary search, not by walking
// every hit, and the text is built once.
#include "index_snippet.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "index_rank.hpp"

namespace orvane::search::search_index::detail {

namespace {

struct Instance {
  int phrase = 0;
  int offset = 0;
};

// The hits of one column, in FTS5's order (by offset), with each phrase's offsets.
struct ColumnHits {
  std::vector<Instance> all;
  std::vector<int> offsets;
  std::vector<std::vector<int>> by_phrase;
};

struct Window {
  int score = 0;
  int first = -1;  // the first hit's offset
  int last = 0;    // the last hit's end
};

// Window [start, start + tokens): as fts5SnippetScore scores it.
Window score_window(const ColumnHits& hits, const std::vector<int>& phrase_sizes, long long start, int tokens) {
  const long long end = start + tokens;
  const auto from = std::lower_bound(hits.offsets.begin(), hits.offsets.end(), start);
  const auto to = std::lower_bound(from, hits.offsets.end(), end);
  Window w;
  const auto count = static_cast<int>(to - from);
  if (count == 0) return w;
  int distinct = 0;
  for (const std::vector<int>& offsets : hits.by_phrase) {
    const auto at = std::lower_bound(offsets.begin(), offsets.end(), start);
    if (at != offsets.end() && *at < end) ++distinct;
  }
  w.score = 1000 * distinct + (count - distinct);
  w.first = *from;
  const Instance& last = hits.all[static_cast<std::size_t>(to - hits.offsets.begin()) - 1];
  w.last = last.offset + phrase_sizes[static_cast<std::size_t>(last.phrase)];
  return w;
}

// Where a window that begins at a hit is moved so its hits sit in its middle.
int adjusted(const Window& w, int tokens, int doc_size) {
  long long adj = w.first - (tokens - (w.last - w.first)) / 2;
  if (adj + tokens > doc_size) adj = doc_size - tokens;
  if (adj < 0) adj = 0;
  return static_cast<int>(adj);
}

// The token positions that start a sentence: the first, and any after white space that
// follows a "." or a ":".
struct SentenceFinder {
  const char* doc = nullptr;
  int position = 0;
  std::vector<int> starts;
};

int sentence_token(void* context, int flags, const char*, int, int start, int) {
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  auto* finder = static_cast<SentenceFinder*>(context);
  if (finder->position > 0) {
    int i = start - 1;
    char c = 0;
    for (; i >= 0; --i) {
      c = finder->doc[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    }
    if (i != start - 1 && (c == '.' || c == ':')) finder->starts.push_back(finder->position);
  } else {
    finder->starts.push_back(0);
  }
  ++finder->position;
  return SQLITE_OK;
}

// The column's hits coalesced: runs of overlapping phrase instances, one at a time.
struct Coalesced {
  const ColumnHits* hits = nullptr;
  const std::vector<int>* phrase_sizes = nullptr;
  std::size_t next = 0;
  int start = -1;
  int end = -1;

  void advance() {
    start = end = -1;
    for (; next < hits->all.size(); ++next) {
      const Instance& at = hits->all[next];
      const int last = at.offset - 1 + (*phrase_sizes)[static_cast<std::size_t>(at.phrase)];
      if (start < 0) {
        start = at.offset;
        end = last;
      } else if (at.offset <= end) {
        end = std::max(end, last);
      } else {
        break;
      }
    }
  }
};

struct Highlight {
  std::string_view text;
  std::string_view open, close;
  Coalesced runs;
  int position = 0;
  int offset = 0;
  int range_start = 0, range_end = -1;
  std::string out;

  void append_text(int to) {
    if (to > offset) out.append(text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(to - offset)));
  }
};

int highlight_token(void* context, int flags, const char*, int, int start, int end) {
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  auto* h = static_cast<Highlight*>(context);
  const int at = h->position++;
  if (h->range_end >= 0) {
    if (at < h->range_start || at > h->range_end) return SQLITE_OK;
    if (h->range_start != 0 && at == h->range_start) h->offset = start;
  }
  if (at == h->runs.start) {
    h->append_text(start);
    h->out += h->open;
    h->offset = start;
  }
  if (at == h->runs.end) {
    if (h->range_end >= 0 && h->runs.start < h->range_start) h->out += h->open;
    h->append_text(end);
    h->out += h->close;
    h->offset = end;
    h->runs.advance();
  }
  if (h->range_end >= 0 && at == h->range_end) {
    h->append_text(end);
    h->offset = end;
    if (at >= h->runs.start && at < h->runs.end) h->out += h->close;
  }
  return SQLITE_OK;
}

std::string_view text_of(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 5) return sqlite3_result_error(ctx, "wrong number of arguments to function orvane_snippet()", -1);
  const int column = sqlite3_value_int(argv[0]);
  const std::string_view open = text_of(argv[1]), close = text_of(argv[2]), ellipsis = text_of(argv[3]);
  const int tokens = sqlite3_value_int(argv[4]);
  const int columns = api->xColumnCount(fts);
  const int phrases = api->xPhraseCount(fts);
  std::vector<int> phrase_sizes(static_cast<std::size_t>(std::max(phrases, 0)));
  for (int p = 0; p < phrases; ++p) phrase_sizes[static_cast<std::size_t>(p)] = api->xPhraseSize(fts, p);

  int count = 0;
  int rc = api->xInstCount(fts, &count);
  std::vector<ColumnHits> hits(static_cast<std::size_t>(std::max(columns, 0)));
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    int phrase = 0, col = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &col, &offset);
    if (rc != SQLITE_OK || col < 0 || col >= columns) continue;
    ColumnHits& in = hits[static_cast<std::size_t>(col)];
    in.all.push_back({phrase, offset});
    in.offsets.push_back(offset);
  }
  for (ColumnHits& in : hits) {
    in.by_phrase.assign(phrase_sizes.size(), {});
    for (const Instance& i : in.all)
      if (i.phrase >= 0 && static_cast<std::size_t>(i.phrase) < in.by_phrase.size())
        in.by_phrase[static_cast<std::size_t>(i.phrase)].push_back(i.offset);
  }

  int best_column = column >= 0 ? column : 0;
  int best_start = 0, best_score = 0, column_size = 0;
  for (int c = 0; rc == SQLITE_OK && c < columns; ++c) {
    if (column >= 0 && column != c) continue;
    const ColumnHits& in = hits[static_cast<std::size_t>(c)];
    SentenceFinder finder;
    int size = 0;
    rc = api->xColumnText(fts, c, &finder.doc, &size);
    if (rc == SQLITE_OK) rc = api->xTokenize(fts, finder.doc, size, &finder, &sentence_token);
    int doc_size = 0;
    if (rc == SQLITE_OK) rc = api->xColumnSize(fts, c, &doc_size);
    std::size_t sentence = 0;
    for (const Instance& i : in.all) {
      if (rc != SQLITE_OK) break;
      const Window w = score_window(in, phrase_sizes, i.offset, tokens);
      if (w.score > best_score) {
        best_score = w.score;
        best_column = c;
        best_start = adjusted(w, tokens, doc_size);
        column_size = doc_size;
      }
      if (!finder.starts.empty() && doc_size > tokens) {
        // The last sentence start at or before the hit: offsets only grow.
        while (sentence + 1 < finder.starts.size() && finder.starts[sentence + 1] <= i.offset) ++sentence;
        const int begins = finder.starts[sentence];
        if (begins < i.offset) {
          const int score = score_window(in, phrase_sizes, begins, tokens).score + (begins == 0 ? 120 : 100);
          if (score > best_score) {
            best_score = score;
            best_column = c;
            best_start = begins;
            column_size = doc_size;
          }
        }
      }
    }
  }

  const char* text = nullptr;
  int size = 0;
  if (rc == SQLITE_OK) rc = api->xColumnText(fts, best_column, &text, &size);
  if (rc == SQLITE_OK && column_size == 0) rc = api->xColumnSize(fts, best_column, &column_size);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
  std::string out;
  if (text != nullptr) {
    Highlight h;
    h.text = std::string_view(text, static_cast<std::size_t>(size));
    h.open = open;
    h.close = close;
    h.runs = Coalesced{&hits[static_cast<std::size_t>(best_column)], &phrase_sizes};
    h.runs.advance();
    h.range_start = best_start;
    h.range_end = best_start + tokens - 1;
    if (best_start > 0) h.out += ellipsis;
    // The first run at or after the window.
    while (h.runs.start >= 0 && h.runs.start < best_start) h.runs.advance();
    rc = api->xTokenize(fts, text, size, &h, &highlight_token);
    if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
    if (h.range_end >= column_size - 1) h.append_text(size);
    else h.out += ellipsis;
    out = std::move(h.out);
  }
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

}  // namespace

storage::sqlite::Result<void> register_snippet_function(storage::sqlite::Connection& db) {
  auto api = fts5_of(db);
  if (!api) return std::unexpected(api.error());
  if ((*api)->xCreateFunction(*api, "orvane_snippet", nullptr, &snippet, nullptr) != SQLITE_OK)
    return std::unexpected(storage::sqlite::Error{0, "could not register the snippet function"});
  return {};
}

}  // namespace orvane::search::search_index::detail
