// The outcome of a saved note: its front matter block read line by line within a
// byte budget, parsed as a Frontmatter, then judged in a fixed order.
#include "orvane/note/saved_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/text/utf8.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::saved_output {

namespace {

constexpr std::size_t buffer_size = 8u << 10;

// Reads into `buf`, retrying interrupted calls; none on a read error.
std::optional<std::size_t> read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

// The lines of the first `budget` bytes of a file, through a small buffer, so a note
// is read only as far as its front matter goes. Unlike base::text::lines, a line keeps its
// break: the block keeps its line ends, and a last line without one may be cut.
class Lines {
 public:
  Lines(int fd, std::size_t budget) : fd_(fd), budget_(budget) {}

  // The next line with its line feed (the last may lack one); an empty text once
  // the readable bytes are used up; none on a read error or a line that is not UTF-8.
  std::optional<std::string> next() {
    std::string line;
    for (;;) {
      if (start_ == end_) {
        auto n = fill();
        if (!n) return std::nullopt;
        if (*n == 0) break;
      }
      const std::string_view rest(buf_ + start_, end_ - start_);
      const auto lf = rest.find('\n');
      const std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
      line.append(rest.substr(0, take));
      start_ += take;
      if (lf != std::string_view::npos) break;
    }
    if (!base::text::valid_utf8(line)) return std::nullopt;
    return line;
  }

  bool budget_used() const { return taken_ == budget_; }

 private:
  std::optional<std::size_t> fill() {
    const std::size_t want = std::min(buffer_size, budget_ - taken_);
    if (want == 0) return 0;
    auto n = read_some(fd_, buf_, want);
    if (!n) return std::nullopt;
    taken_ += *n;
    start_ = 0;
    end_ = *n;
    return n;
  }

  int fd_;
  std::size_t budget_;
  std::size_t taken_ = 0;  // bytes read from the file
  char buf_[buffer_size];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// "---" once trailing white space is removed.
bool is_output_fence(std::string_view line) {
  return line.starts_with("---") && base::text::trim_white_space(line.substr(3)).empty();
}

// The text between the fences, each line with its ending; none when the block does
// not open on the first line or does not close within the budget.
std::optional<std::string> frontmatter_block(int fd) {
  Lines lines(fd, read_budget);
  auto first = lines.next();
  if (!first || !is_output_fence(*first)) return std::nullopt;
  std::string block;
  for (;;) {
    auto line = lines.next();
    if (!line || line->empty()) return std::nullopt;
    if (!is_output_fence(*line)) {
      block += *line;
      continue;
    }
    // A closing line without its line feed at the very end of the budget may be
    // the start of a longer line that the budget cut.
    if (!line->ends_with('\n') && lines.budget_used()) {
      char more = 0;
      auto n = read_some(fd, &more, 1);
      if (!n || *n != 0) return std::nullopt;
    }
    return block;
  }
}

SavedOutputState judge(const markdown::Frontmatter& fm) {
  using markdown::OutputStatus;
  if (fm.status == OutputStatus::NoSpeech) return SavedOutputState::NoSpeech;
  if (std::ranges::any_of(fm.processing_warnings, [](const auto& w) { return w.step == "summarize"; }))
    return SavedOutputState::SummaryIncomplete;
  if (fm.summarization && fm.summarization->status != "ok") return SavedOutputState::SummaryIncomplete;
  if (fm.status == OutputStatus::Degraded) return SavedOutputState::NeedsReview;
  if (!fm.processing_warnings.empty()) return SavedOutputState::NeedsReview;
  if (fm.status == OutputStatus::Complete) return SavedOutputState::Saved;
  if (fm.status == OutputStatus::TranscriptOnly) return SavedOutputState::TranscriptSaved;
  return SavedOutputState::Unverified;
}

}  // namespace

SavedOutputState read(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO put where a note was expected cannot hold the caller;
  // only a regular file is read.
  const storage::policy_fs::Handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return SavedOutputState::Unverified;
  struct stat st{};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return SavedOutputState::Unverified;
  auto block = frontmatter_block(file.get());
  if (!block) return SavedOutputState::Unverified;
  // The reader puts back the line feed that ends the block's last line.
  if (block->ends_with('\n')) block->pop_back();
  auto fm = markdown::read_frontmatter(*block);
  if (!fm) return SavedOutputState::Unverified;
  return judge(*fm);
}

}  // namespace orvane::note::saved_output
