#include "orvane/agents/import_note.hpp"

#include <unicode/uchar.h>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/note/corpus.hpp"

namespace orvane::agents::importers {

namespace fs = std::filesystem;

namespace {

bool letter_or_digit(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool plain_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string ImportError::text() const {
  return std::visit(
      overloaded{
          [](const TextFolderMissing& e) {
            return fmt::format("Text import directory not found or not a directory: {}", e.path.string());
          },
          [](const GranolaFolderMissing& e) {
            return fmt::format(
                "Granola export directory not found: {}\nExport your Granola meetings into it first (see \"Switching "
                "from Granola?\" in the README for the granola-cli route), or pass an existing export dir with --dir",
                e.path.string());
          },
          [](const NoHomeDirectory&) {
            return std::string(
                "could not determine the home directory for the default Granola export folder; pass the export "
                "folder with --dir");
          },
          [](const Unreadable& e) { return fmt::format("could not read {}", e.path.string()); },
          [](const NotUtf8& e) {
            return fmt::format("could not read {}: stream did not contain valid UTF-8", e.path.string());
          },
          [](const WriteFailed& e) { return fmt::format("could not write {}", e.name); },
          [](const Io& e) { return e.error.text(); },
      },
      value);
}

const IoError* ImportError::cause() const {
  if (const auto* e = std::get_if<Unreadable>(&value)) return &e->error;
  if (const auto* e = std::get_if<WriteFailed>(&value)) return &e->error;
  return nullptr;
}

std::string too_large_reason() {
  return fmt::format("too large (over the {} MiB a note may hold)", note::markdown::note_size_ceiling >> 20);
}

std::string title_slug(std::string_view title) {
  const std::string lower = base::text::to_lower(title);
  std::string slug;
  bool pending_dash = false;
  for (std::size_t at = 0; at < lower.size();) {
    const auto scalar = base::text::decode(lower, at);
    if (scalar.valid && letter_or_digit(scalar.value)) {
      if (pending_dash && !slug.empty()) slug += '-';
      pending_dash = false;
      slug.append(lower, at, scalar.size);
    } else {
      pending_dash = true;
    }
    at += scalar.size;
  }
  return slug;
}

std::string cut_to_fit(std::string_view text, std::size_t most) {
  if (text.size() <= most) return std::string(text);
  std::size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  while (end > 0 && text[end - 1] == '-') --end;
  return std::string(text.substr(0, end));
}

std::string note_file_name(std::string_view date, std::string_view slug) {
  const std::string_view day = date.substr(0, 10);
  return fmt::format("{}-{}.md", day, cut_to_fit(slug, name_max - day.size() - 4));
}

std::string json_string(std::string_view text) { return nlohmann::json(base::text::to_valid_utf8(text)).dump(); }

std::expected<fs::path, IoError> prepare_output_dir(const fs::path& dir) {
  if (auto made = base::util::make_dirs(dir, 0700); !made) return std::unexpected(made.error());
  std::error_code ec;
  auto canonical = fs::canonical(dir, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return canonical;
}

std::expected<NoteCreated, IoError> create_note(const fs::path& dir, std::string_view name, std::string_view given,
                                                note::markdown::LibraryIds& library) {
  // The name is built from a checked date and a slug; a path that would leave the
  // folder is refused all the same.
  if (!plain_entry_name(name))
    return std::unexpected(IoError(IoErrorKind::InvalidFilename, "note name is not a plain file name"));
  const auto failed = [](const MarkdownError& error) {
    const IoError* cause = error.cause();
    return std::unexpected(cause ? *cause : IoError(IoErrorKind::Other, error.text()));
  };
  const std::string text = note::markdown::claimed_new_note(library, std::string(given));
  auto staged = note::markdown::StagedMarkdown::create(dir, 0600);
  if (!staged) return failed(staged.error());
  if (auto written = staged->write_bytes(text); !written) return failed(written.error());
  auto published = staged->publish_no_replace(name);
  if (published) {
    note::markdown::add_published(library, dir / name, text);
    return NoteCreated::Written;
  }
  const IoError* cause = published.error().cause();
  if (cause != nullptr && cause->kind() == IoErrorKind::AlreadyExists) return NoteCreated::Exists;
  return failed(published.error());
}

}  // namespace orvane::agents::importers
