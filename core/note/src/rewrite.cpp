// Guarded rewrites of an existing note and retitling a meeting. The swap stages the new
// text beside the note and exchanges it with the note only after the locked note has
// been shown, twice, to be the same file with the same text the writer started from.
#include "orvane/note/rewrite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/note/resummarize_backups.hpp"
#include "orvane/note/yaml.hpp"
#include "orvane/storage/policy_fs/seam.hpp"

namespace orvane::note::markdown {

namespace fs = std::filesystem;

namespace {

MarkdownError changed_on_disk() { return MarkdownError::ConcurrentModification{}; }
std::unexpected<MarkdownError> io_failure(IoError error) { return std::unexpected(MarkdownError(std::move(error))); }
std::unexpected<MarkdownError> refused(std::string reason) {
  return std::unexpected(MarkdownError(MarkdownError::RenameRefused{std::move(reason)}));
}

std::expected<std::string, MarkdownError> read_through(const storage::policy_fs::BoundRecoveryFile& file) {
  auto handle = file.try_clone_exact_file();
  if (!handle) return io_failure(handle.error());
  if (::lseek(handle->get(), 0, SEEK_SET) < 0) return io_failure(IoError::last_os_error());
  auto bytes = base::util::read_fd(handle->get());
  if (!bytes) return io_failure(bytes.error());
  if (!base::text::valid_utf8(*bytes))
    return io_failure(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

// The folder of a path (canonical) and its file name.
std::expected<std::pair<fs::path, std::string>, MarkdownError> folder_and_name(const fs::path& path,
                                                                              std::string_view missing_name) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..")
    return io_failure(IoError(IoErrorKind::InvalidInput, std::string(missing_name)));
  std::error_code ec;
  fs::path folder = fs::canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
  if (ec) return io_failure(IoError::from_error_code(ec));
  return std::pair{std::move(folder), name};
}

// The current text, published under `backup` beside nothing it could replace.
std::expected<void, MarkdownError> publish_backup(const fs::path& backup, std::string_view current, mode_t mode) {
  auto place = folder_and_name(backup, "backup path has no filename");
  if (!place) return std::unexpected(place.error());
  auto staged = StagedMarkdown::create(place->first, mode);
  if (!staged) return std::unexpected(staged.error());
  if (auto r = staged->write(current); !r) return r;
  return staged->publish_no_replace(place->second);
}

struct Swap {
  std::string_view text;
  std::optional<std::string_view> expected;
  std::optional<mode_t> mode;  // none: the current note's
  const std::optional<fs::path>* backup = nullptr;
  bool validate = true;
};

std::expected<void, MarkdownError> guarded_swap(const MeetingMutation& held, const Swap& swap) {
  if (swap.validate) {
    if (auto r = validate_artifact_content(swap.text); !r) return r;
  }
  auto place = folder_and_name(held.location().meeting_path, "artifact path has no filename");
  if (!place) return std::unexpected(place.error());
  const fs::path& folder = place->first;
  auto directory = storage::policy_fs::BoundRecoveryDirectory::bind_existing(folder);
  if (!directory) return io_failure(directory.error());
  if (!held.target()) return std::unexpected(changed_on_disk());
  const storage::policy_fs::BoundRecoveryFile& target = *held.target();
  if (!target.attest_visible_identity_without_digest()) return std::unexpected(changed_on_disk());
  auto current = read_through(target);
  if (!current) return std::unexpected(current.error());
  if (swap.expected && *current != *swap.expected) return std::unexpected(changed_on_disk());

  struct stat st {};
  if (::fstat(target.handle().get(), &st) != 0) return io_failure(IoError::last_os_error());
  const mode_t current_mode = st.st_mode & 07777;
  auto staged = StagedMarkdown::create(folder, swap.mode.value_or(current_mode));
  if (!staged) return std::unexpected(staged.error());
  if (auto r = staged->write_bytes(swap.text); !r) return r;
  storage::policy_fs::seam::reach("rewrite.staged");
  if (auto r = bound_file_matches(target, *current); !r) return r;
  if (swap.backup && *swap.backup) {
    if (auto r = publish_backup(**swap.backup, *current, current_mode); !r) return r;
  }
  if (auto r = bound_file_matches(target, *current); !r) return r;
  if (auto r = directory->chain().attest(); !r) return io_failure(r.error());
  // The exchange leaves the old note under the staging name; dropping `staged` removes it.
  return staged->publish_exchange(target);
}

// The block between the fences, without the line break that ends the opening `---`.
std::string_view block_lines(std::string_view frontmatter) {
  const auto lf = frontmatter.find('\n');
  if (lf != std::string_view::npos && base::text::trim_white_space(frontmatter.substr(0, lf)).empty())
    frontmatter.remove_prefix(lf + 1);
  return frontmatter;
}

const yaml::Node* mapping_value(const yaml::Node& root, std::string_view key) {
  if (root.kind != yaml::Node::Kind::Mapping) return nullptr;
  for (std::size_t i = 0; i < root.entries(); ++i)
    if (root.key_at(i).is_scalar() && root.key_at(i).text == key) return &root.value_at(i);
  return nullptr;
}

// The checks that decide whether the title can be edited as one line. Returns the
// note's current record.
std::expected<Frontmatter, MarkdownError> check_title_editable(std::string_view frontmatter) {
  if (frontmatter.empty()) return refused("file has no YAML frontmatter — not a Pellum meeting");
  auto fm = read_frontmatter(frontmatter);
  if (!fm) return refused(fmt::format("frontmatter does not parse as YAML: {}", fm.error().text()));
  if (base::text::trim_white_space(fm->title).empty()) return refused("current frontmatter title is empty");
  auto generic = yaml::parse(frontmatter);
  if (!generic) return refused(fmt::format("frontmatter generic parse failed: {}", generic.error().text()));
  const yaml::Node* title = mapping_value(*generic, "title");
  if (title == nullptr) return refused("no `title` field in frontmatter");
  if (!title->is_scalar() || (title->is_plain() && yaml::reads_as_other(title->text)))
    return refused("title is not a plain scalar — rename via your text editor");
  return std::move(*fm);
}

std::expected<std::string, MarkdownError> retitled_text(std::string_view text, std::string_view new_title) {
  const auto [frontmatter, body] = split_frontmatter(text);
  const std::string_view block = block_lines(frontmatter);
  const auto found = title_lines(block);
  if (found.empty()) return refused("could not locate `title:` line in frontmatter");
  if (found.size() > 1) return refused("multiple `title:` lines in frontmatter — refusing to rename");
  std::string_view value = found.front().line;
  value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t\r\f\v")));
  while (value.starts_with("title:")) value.remove_prefix(6);
  value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t\r\f\v")));
  if (value.starts_with('!') || value.starts_with('&') || value.starts_with('*'))
    return refused("title line uses YAML anchor/alias/tag — rename via your text editor");
  if (value.starts_with('>') || value.starts_with('|'))
    return refused("title is a folded or literal block scalar — rename via your text editor");

  std::string lines;
  // Indexed as markdown::title_lines indexes them: both split with base::text::split_lines.
  const auto all = base::text::split_lines(block);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) lines += '\n';
    if (i == found.front().index)
      lines += fmt::format("title: {}", yaml_double_quoted(new_title));
    else
      lines += all[i];
  }
  return fmt::format("---\n{}\n---\n{}", lines, body);
}

// Moves the retitled note to the first free name derived from `base`.
std::expected<fs::path, MarkdownError> move_to_free_name(const fs::path& path, std::string_view base,
                                                         std::string_view written) {
  auto place = folder_and_name(path, "artifact path has no filename");
  if (!place) return std::unexpected(place.error());
  const auto& [folder, name] = *place;
  auto directory = storage::policy_fs::BoundRecoveryDirectory::bind_existing(folder);
  if (!directory) return io_failure(directory.error());
  auto note = directory->bind_exact_file(name);
  if (!note) return io_failure(note.error());
  auto taken = note->try_lock_exclusive();
  if (!taken) return io_failure(taken.error());
  if (!*taken) return std::unexpected(changed_on_disk());
  auto text = read_through(*note);
  if (!text) return std::unexpected(text.error());
  if (*text != written) return std::unexpected(changed_on_disk());

  const fs::path given_folder = path.parent_path();
  for (std::size_t attempt = 0; attempt < collision_attempts; ++attempt) {
    if (auto r = note->attest_visible_identity_without_digest(); !r) return io_failure(r.error());
    const std::string candidate = collision_file_name(base, attempt);
    if (name_taken_in_library(folder, candidate)) continue;
    auto lock = MeetingMutation::lock(folder / candidate, false);
    if (!lock) {
      if (std::holds_alternative<MarkdownError::ConcurrentModification>(lock.error().value)) continue;
      return std::unexpected(lock.error());
    }
    auto current = directory->bind_exact_file(name);
    if (!current) return io_failure(current.error());
    if (!storage::policy_fs::open_file_identity_matches(current->handle().get(), note->handle().get()))
      return std::unexpected(changed_on_disk());
    auto moved = directory->rename_bound_no_replace(std::move(*current), candidate);
    if (moved) return given_folder / candidate;
    if (moved.error().kind() != IoErrorKind::AlreadyExists) return io_failure(moved.error());
  }
  return io_failure(IoError(IoErrorKind::AlreadyExists, "artifact filename collision limit reached"));
}

}  // namespace

std::expected<void, MarkdownError> bound_file_matches(const storage::policy_fs::BoundRecoveryFile& target,
                                                      std::string_view expected) {
  if (!target.attest_visible_identity_without_digest()) return std::unexpected(changed_on_disk());
  auto text = read_through(target);
  if (!text) return std::unexpected(text.error());
  if (*text != expected) return std::unexpected(changed_on_disk());
  return {};
}

std::expected<WriteResult, MarkdownError> rewrite_artifact_guarded(const fs::path& path, const RenderInput& input,
                                                                   std::optional<std::string_view> expected,
                                                                   const MeetingMutation* held) {
  const Frontmatter& fm = input.frontmatter;
  std::optional<MeetingMutation> own;
  if (held == nullptr) {
    auto locked = MeetingMutation::lock(path, false);
    if (!locked) return std::unexpected(locked.error());
    if (!locked->target()) return io_failure(IoError::from_errno(ENOENT));
    own.emplace(std::move(*locked));
    held = &*own;
  }
  // A record made before the note was given an id of its own renders it still.
  std::optional<Frontmatter> with_id;
  if (!recorded_meeting_id(fm)) {
    auto current = held->read();
    if (!current) return std::unexpected(current.error());
    if (const auto id = written_meeting_id(*current)) record_meeting_id(with_id.emplace(fm), *id);
  }
  std::optional<fs::path> retry;
  if (!input.suppress_retry) retry = input.retry_audio ? *input.retry_audio : path;
  auto text = render_markdown(with_id ? *with_id : fm, input.transcript, input.summary, input.user_notes, retry);
  if (!text) return std::unexpected(text.error());
  const mode_t mode = fm.visibility == Visibility::Team ? 0640 : 0600;
  const Swap swap{.text = *text, .expected = expected, .mode = mode, .backup = nullptr, .validate = true};
  if (auto r = guarded_swap(*held, swap); !r) return std::unexpected(r.error());
  const std::size_t words = base::text::count_words(base::text::to_valid_utf8(input.transcript));
  return WriteResult{path, fm.title, words, fm.type, recorded_meeting_id(with_id ? *with_id : fm)};
}

std::expected<void, MarkdownError> atomic_rewrite_preserving_mode_guarded(const MeetingMutation& held,
                                                                          std::string_view text,
                                                                          std::optional<std::string_view> expected,
                                                                          const std::optional<fs::path>& backup) {
  return guarded_swap(held, Swap{.text = text, .expected = expected, .mode = std::nullopt, .backup = &backup,
                                 .validate = true});
}

std::expected<void, MarkdownError> rewrite_expected_guarded(const MeetingMutation& held, std::string_view text,
                                                            std::string_view expected) {
  return guarded_swap(held, Swap{.text = text, .expected = expected, .mode = std::nullopt, .backup = nullptr,
                                 .validate = true});
}

std::expected<void, MarkdownError> rewrite_body_guarded(const MeetingMutation& held, std::string_view text,
                                                        std::string_view expected) {
  if (split_frontmatter(text).frontmatter != split_frontmatter(expected).frontmatter)
    return std::unexpected(changed_on_disk());
  return guarded_swap(held, Swap{.text = text, .expected = expected, .mode = std::nullopt, .backup = nullptr,
                                 .validate = false});
}

std::expected<fs::path, MarkdownError> rename_meeting(const fs::path& path, std::string_view new_title) {
  const std::string valid_title = base::text::to_valid_utf8(new_title);
  const std::string_view title = base::text::trim_white_space(valid_title);
  if (title.empty()) return refused("new title is empty");
  if (title.find_first_of("\r\n") != std::string_view::npos) return refused("new title contains newlines");

  auto held = MeetingMutation::lock(path, false);
  if (!held) return std::unexpected(held.error());
  if (!held->target()) return io_failure(IoError::from_errno(ENOENT));
  auto text = held->read();
  if (!text) return std::unexpected(text.error());

  auto fm = check_title_editable(split_frontmatter(*text).frontmatter);
  if (!fm) return std::unexpected(fm.error());
  if (base::text::trim_white_space(fm->title) == title) return path;
  auto retitled = retitled_text(*text, title);
  if (!retitled) return std::unexpected(retitled.error());
  if (auto r = rewrite_expected_guarded(*held, *retitled, *text); !r) return std::unexpected(r.error());

  const std::string base = artifact_file_name(title, fm->date, fm->recorded_by);
  if (path.filename().native() == base) return path;
  auto moved = move_to_free_name(path, base, *retitled);
  if (moved) carry_resummarize_backups(path, *moved);
  return moved;
}

}  // namespace orvane::note::markdown
