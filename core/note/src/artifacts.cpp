// New note files: names from title and date, numbered names on collision, the staging
// file a note is written and proved in, and publishing by a rename that never replaces.
#include "orvane/note/artifacts.hpp"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"
#include <unicode/uchar.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "staging_lease.hpp"

namespace orvane::note::markdown {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t slug_limit = 60;
constexpr std::size_t author_limit = 10;

MarkdownError changed_on_disk() { return MarkdownError::ConcurrentModification{}; }
std::unexpected<MarkdownError> io_failure(IoError error) { return std::unexpected(MarkdownError(std::move(error))); }

bool slug_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::u32string decode_all(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto scalar = base::text::decode(s, i);
    out += scalar.valid ? scalar.value : U'\uFFFD';
    i += scalar.size;
  }
  return out;
}

std::string encode_all(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) base::text::append_utf8(out, c);
  return out;
}

// Lower-cased; runs of anything but letters and digits become one "-", none at the ends.
std::u32string slug_of(std::string_view title) {
  std::u32string slug;
  for (char32_t c : decode_all(base::text::to_lower(title))) {
    if (slug_char(c))
      slug += c;
    else if (!slug.empty() && slug.back() != U'-')
      slug += U'-';
  }
  if (!slug.empty() && slug.back() == U'-') slug.pop_back();
  return slug;
}

// Long slugs end at a word boundary when one lies within the limit.
std::u32string shorten(std::u32string slug) {
  if (slug.size() <= slug_limit) return slug;
  std::u32string cut = slug.substr(0, slug_limit + 1);
  if (cut.back() == U'-') {
    cut.pop_back();
    return cut;
  }
  if (const auto dash = cut.rfind(U'-'); dash != std::u32string::npos) return cut.substr(0, dash);
  return slug.substr(0, slug_limit);
}

std::string author_suffix(std::optional<std::string_view> recorded_by) {
  if (!recorded_by) return {};
  const std::string valid = base::text::to_valid_utf8(*recorded_by);
  const auto words = base::text::split_white_space(valid);
  if (words.empty()) return {};
  std::u32string kept;
  for (char32_t c : decode_all(base::text::to_lower(words.front()))) {
    if (kept.size() == author_limit) break;
    if (slug_char(c)) kept += c;
  }
  return kept.empty() ? std::string() : "-" + encode_all(kept);
}

fs::path destination_folder(ContentType type, const config::Config& config) {
  switch (type) {
    case ContentType::Memo: return config.output_dir / "memos";
    case ContentType::Dictation: return config.output_dir / "dictations";
    default: return config.output_dir;
  }
}

std::expected<fs::path, MarkdownError> prepare_folder(ContentType type, const config::Config& config) {
  fs::path folder = destination_folder(type, config);
  if (auto r = base::util::make_dirs(folder, 0700); !r)
    return std::unexpected(MarkdownError::OutputDirError{fmt::format("{}: {}", folder.string(), r.error().text())});
  return folder;
}

std::size_t word_count(std::string_view transcript) {
  return base::text::count_words(base::text::to_valid_utf8(transcript));
}

IoError collision_limit() {
  return IoError(IoErrorKind::AlreadyExists,
                 "artifact filename collision limit reached; no existing file was overwritten");
}

// Tries the base name and its numbered forms in turn, each under its mutation lock.
// `text_for` gives the note text for a candidate path.
template <class TextFor>
std::expected<fs::path, MarkdownError> publish_first_free(const fs::path& folder, std::string_view base,
                                                          StagedMarkdown& staged, TextFor&& text_for) {
  for (std::size_t attempt = 0; attempt < collision_attempts; ++attempt) {
    const std::string candidate = collision_file_name(base, attempt);
    if (name_taken_in_library(folder, candidate)) continue;
    const fs::path path = folder / candidate;
    auto lock = MeetingMutation::lock(path, false);
    if (!lock) {
      if (std::holds_alternative<MarkdownError::ConcurrentModification>(lock.error().value)) continue;
      return std::unexpected(lock.error());
    }
    std::expected<std::string, MarkdownError> text = text_for(path);
    if (!text) return std::unexpected(text.error());
    if (auto r = validate_artifact_content(*text); !r) return std::unexpected(r.error());
    if (auto r = staged.write_bytes(*text); !r) return std::unexpected(r.error());
    auto published = staged.publish_no_replace(candidate);
    if (published) return path;
    const IoError* cause = published.error().cause();
    if (cause == nullptr || cause->kind() != IoErrorKind::AlreadyExists) return std::unexpected(published.error());
  }
  return io_failure(collision_limit());
}

}  // namespace

std::string artifact_file_name(std::string_view title, const LocalDateTime& date,
                               std::optional<std::string_view> recorded_by) {
  const std::string day = fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
  const std::u32string slug = shorten(slug_of(base::text::to_valid_utf8(title)));
  const std::string author = author_suffix(recorded_by);
  if (slug.empty()) return fmt::format("{}-untitled{}.md", day, author);
  return fmt::format("{}-{}{}.md", day, encode_all(slug), author);
}

bool name_taken_in_library(const fs::path& folder, std::string_view name) {
  const fs::path own = folder.filename();
  const bool typed = own == "memos" || own == "dictations";
  const fs::path root = typed ? folder.parent_path() : folder;
  for (const fs::path& other : {root, root / "memos", root / "dictations"}) {
    if (other == folder) continue;
    // A folder that cannot be looked into holds nothing this write could clash with;
    // refusing the name there would cost the note its place.
    struct stat st {};
    const fs::path candidate = other / name;
    if (::lstat(candidate.c_str(), &st) == 0) return true;
  }
  return false;
}

std::string collision_file_name(std::string_view base, std::size_t attempt) {
  if (attempt == 0) return std::string(base);
  while (base.ends_with(".md")) base.remove_suffix(3);
  return fmt::format("{}-{}.md", base, attempt + 1);
}

// ---- StagedMarkdown ------------------------------------------------------------------

std::expected<StagedMarkdown, MarkdownError> StagedMarkdown::create(const fs::path& folder, mode_t mode) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return io_failure(IoError::from_error_code(ec));
  auto directory = storage::policy_fs::BoundRecoveryDirectory::bind_existing(canonical);
  if (!directory) return io_failure(directory.error());
  auto lease = detail::enter_staging(*directory);
  if (!lease) return io_failure(lease.error());
  const auto name_for = [](std::string_view nonce) { return fmt::format(".orvane-artifact-{}.tmp", nonce); };
  auto staged = storage::policy_fs::StagedFile::create(*directory, name_for, mode);
  if (!staged) return io_failure(staged.error());
  return StagedMarkdown(std::move(*lease), std::move(*staged));
}

std::expected<storage::policy_fs::BoundRecoveryFile, MarkdownError> StagedMarkdown::bind() const {
  auto bound = staged_.directory().bind_exact_file(staged_.name());
  if (!bound) return io_failure(bound.error());
  if (!storage::policy_fs::open_file_identity_matches(bound->handle().get(), staged_.handle().get()))
    return std::unexpected(changed_on_disk());
  return bound;
}

std::expected<void, MarkdownError> StagedMarkdown::write_bytes(std::string_view bytes) {
  if (auto r = bind(); !r) return std::unexpected(r.error());
  if (auto r = staged_.write(bytes); !r) {
    // InvalidData: the file did not read back as written, so someone else wrote to it.
    if (r.error().kind() == IoErrorKind::InvalidData) return std::unexpected(changed_on_disk());
    return io_failure(r.error());
  }
  if (!base::text::valid_utf8(bytes))
    return io_failure(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  if (auto r = bind(); !r) return std::unexpected(r.error());
  return {};
}

std::expected<void, MarkdownError> StagedMarkdown::write(std::string_view text) {
  if (auto r = validate_artifact_content(text); !r) return r;
  return write_bytes(text);
}

std::expected<void, MarkdownError> StagedMarkdown::ready_to_publish() const {
  if (auto r = bind(); !r) return std::unexpected(r.error());
  // Publishing proves this content, so a change made after the read-back is refused.
  if (!staged_.attest()) return std::unexpected(changed_on_disk());
  return {};
}

std::expected<void, MarkdownError> StagedMarkdown::publish_no_replace(std::string_view name) {
  storage::policy_fs::seam::reach("artifact.before_publish");
  if (auto r = ready_to_publish(); !r) return r;
  if (auto published = staged_.publish_no_replace(name); !published) return io_failure(published.error());
  return {};
}

std::expected<void, MarkdownError> StagedMarkdown::publish_exchange(const storage::policy_fs::BoundRecoveryFile& note) {
  if (auto r = ready_to_publish(); !r) return r;
  if (auto r = staged_.publish_exchange(note); !r) return io_failure(r.error());
  return {};
}

// ---- Writers -------------------------------------------------------------------------

namespace {

// The record a new note is rendered from: `fm`, with an id of its own when another note
// of the library holds the one its facts give.
std::expected<std::optional<Frontmatter>, MarkdownError> claimed_record(const Frontmatter& fm,
                                                                        const LibraryIds& library) {
  auto yaml = write_frontmatter(fm);
  if (!yaml) return std::unexpected(yaml.error());
  const auto id = id_for_new_note(library, fmt::format("---\n{}---\n", *yaml));
  if (!id) return std::nullopt;
  Frontmatter claimed = fm;
  record_meeting_id(claimed, *id);
  return claimed;
}

}  // namespace

std::expected<WriteResult, MarkdownError> write_meeting_artifact(const RenderInput& input, const config::Config& config) {
  auto claimed = claimed_record(input.frontmatter, library_meeting_ids(config.output_dir, 0, ActiveCorpusBudget::standard()));
  if (!claimed) return std::unexpected(claimed.error());
  const Frontmatter& fm = *claimed ? **claimed : input.frontmatter;
  auto folder = prepare_folder(fm.type, config);
  if (!folder) return std::unexpected(folder.error());
  const std::string base = artifact_file_name(fm.title, fm.date, fm.recorded_by);
  const mode_t mode = fm.visibility == Visibility::Team ? 0640 : 0600;
  auto staged = StagedMarkdown::create(*folder, mode);
  if (!staged) return std::unexpected(staged.error());
  auto path = publish_first_free(*folder, base, *staged, [&](const fs::path& candidate) {
    std::optional<fs::path> retry;
    if (!input.suppress_retry) retry = input.retry_audio ? *input.retry_audio : candidate;
    return render_markdown(fm, input.transcript, input.summary, input.user_notes, retry);
  });
  if (!path) return std::unexpected(path.error());
  const std::size_t words = word_count(input.transcript);
  spdlog::info("wrote meeting markdown path={} words={} content_type={}", path->string(), words,
               written_form(fm.type));
  return WriteResult{std::move(*path), fm.title, words, fm.type, recorded_meeting_id(fm)};
}

std::expected<fs::path, MarkdownError> write_new_artifact(const Frontmatter& given, std::string_view body,
                                                          const config::Config& config, LibraryIds* library) {
  std::optional<LibraryIds> scanned;
  if (!library) scanned = library_meeting_ids(config.output_dir, 0, ActiveCorpusBudget::standard());
  auto claimed = claimed_record(given, library ? *library : *scanned);
  if (!claimed) return std::unexpected(claimed.error());
  const Frontmatter& fm = *claimed ? **claimed : given;
  auto folder = prepare_folder(fm.type, config);
  if (!folder) return std::unexpected(folder.error());
  const std::string base = artifact_file_name(fm.title, fm.date, fm.recorded_by);
  auto yaml = write_frontmatter(fm);
  if (!yaml) return std::unexpected(yaml.error());
  const std::string text = fmt::format("---\n{}---\n\n{}", *yaml, body);
  auto staged = StagedMarkdown::create(*folder, 0600);
  if (!staged) return std::unexpected(staged.error());
  auto path = publish_first_free(*folder, base, *staged,
                                 [&](const fs::path&) -> std::expected<std::string, MarkdownError> { return text; });
  if (path && library) add_published(*library, *path, text);
  return path;
}

}  // namespace orvane::note::markdown
