// The steps other subsystems take once a meeting's note is written (its day's journal
// link, the vault copy, the knowledge facts, the insights, the screen-context cleanup):
// each is an object its own library builds, handed to the meeting's road in one
// ordered list by the program that assembles them. A step that fails says so in its
// error; the road logs it as a warning and the note stays as written.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <expected>

#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/structured_summary.hpp"

namespace orvane::note {

// The written note as a step sees it: where it is and what it says.
struct WrittenNote {
  const config::Config& config;
  std::filesystem::path path;
  std::string title;  // the title the note was finally written with
  const markdown::Frontmatter& frontmatter;
  std::string_view transcript;
  const std::optional<std::string>& formatted_summary;
  const std::optional<StructuredSummary>& summary;  // the structured summary, when one came back
  const std::optional<std::string>& screen_session;
};

// Why a step failed: the warning the road logs ("vault sync failed") and the cause.
struct AfterWriteError {
  std::string warning;
  std::string detail;
  std::string text() const { return warning + ": " + detail; }
};

// When a step runs. `Written`: once the note is written. `Final`: on the note's final
// text; a road that rewrites the note later (the deferred speaker pass) runs it again
// then, and a road that defers its speaker pass runs it only then.
enum class AfterWriteTiming { Written, Final };

class AfterWriteHook {
 public:
  virtual ~AfterWriteHook() = default;
  virtual std::string_view name() const = 0;
  virtual AfterWriteTiming timing() const { return AfterWriteTiming::Written; }
  // Whether the step writes beside the note or reads its file: skipped, and said so,
  // while someone else keeps the note's lock.
  virtual bool reads_note_file() const { return false; }
  virtual std::expected<void, AfterWriteError> run(const WrittenNote& note) const = 0;
};

// The ordered list the road runs, in the order the program assembled it.
using AfterWriteHooks = std::vector<std::shared_ptr<const AfterWriteHook>>;

// A step that is one function (a program's own notice, a test's probe).
class FunctionHook final : public AfterWriteHook {
 public:
  using Body = std::function<std::expected<void, AfterWriteError>(const WrittenNote&)>;
  FunctionHook(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}
  std::string_view name() const override { return name_; }
  std::expected<void, AfterWriteError> run(const WrittenNote& note) const override { return body_(note); }

 private:
  std::string name_;
  Body body_;
};

inline std::shared_ptr<const AfterWriteHook> function_hook(std::string name, FunctionHook::Body body) {
  return std::make_shared<FunctionHook>(std::move(name), std::move(body));
}

}  // namespace orvane::note
