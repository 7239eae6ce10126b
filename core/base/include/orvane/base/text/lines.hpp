// The lines of a text held in memory, as notes, sidecars and program outputs are read:
// a line ends at "\n", and a "\r" just before it (or at the very end of the text)
// belongs to the break, so LF and CR LF files read alike. The text after the last
// "\n" is a line only when it is not empty: "a\n" and "a" hold one line, "" none.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

namespace orvane::base::text {

class LineIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using iterator_concept = std::forward_iterator_tag;
  using value_type = std::string_view;
  using difference_type = std::ptrdiff_t;
  using pointer = const std::string_view*;
  using reference = std::string_view;

  LineIterator() = default;
  explicit LineIterator(std::string_view text) : rest_(text) { next(); }

  std::string_view operator*() const { return line_; }
  const std::string_view* operator->() const { return &line_; }
  LineIterator& operator++() {
    next();
    return *this;
  }
  LineIterator operator++(int) {
    LineIterator old = *this;
    next();
    return old;
  }
  bool operator==(const LineIterator& other) const {
    return done_ == other.done_ && (done_ || line_.data() == other.line_.data());
  }

 private:
  void next() {
    done_ = rest_.empty();
    if (done_) return;
    const std::size_t lf = rest_.find('\n');
    line_ = rest_.substr(0, lf);
    rest_ = lf == std::string_view::npos ? std::string_view{} : rest_.substr(lf + 1);
    if (line_.ends_with('\r')) line_.remove_suffix(1);
  }

  std::string_view rest_;
  std::string_view line_;
  bool done_ = true;
};

// The lines as a range, read as the loop goes (a loop may stop early for free).
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  LineIterator begin() const { return LineIterator(text_); }
  LineIterator end() const { return {}; }

 private:
  std::string_view text_;
};

inline Lines lines(std::string_view text) { return Lines(text); }

// The same lines, for callers that index them.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view line : lines(text)) out.push_back(line);
  return out;
}

}  // namespace orvane::base::text
