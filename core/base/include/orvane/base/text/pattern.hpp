// A compiled PCRE2 pattern in UTF mode with Unicode properties (\p classes, \b, \s and
// case folding are Unicode-aware), for the fixed patterns applied to outside text. Compiled once, shared read-only; each
// match makes its own match data, so threads may match at the same time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::base::text {

struct PatternMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  // Offsets of each capture group (index 0 is the whole match); none when it did not take part.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

  std::optional<std::string_view> group(std::string_view subject, std::size_t index) const;
};

class Pattern {
 public:
  // Aborts on a pattern that does not compile: the patterns are fixed texts of ours.
  explicit Pattern(std::string_view source);
  // A pattern read from data rather than written in the code: none when it does not
  // compile.
  static std::unique_ptr<Pattern> try_compile(std::string_view source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The first match at or after `from`.
  std::optional<PatternMatch> find(std::string_view subject, std::size_t from = 0) const;
  bool matches(std::string_view subject) const { return find(subject).has_value(); }
  std::optional<std::size_t> group_index(std::string_view name) const;

 private:
  struct Compiled {
    void* code;
  };

 public:
  // Only `try_compile` can name its argument.
  explicit Pattern(Compiled compiled) : code_(compiled.code) {}

 private:
  void* code_ = nullptr;
};

}  // namespace orvane::base::text
