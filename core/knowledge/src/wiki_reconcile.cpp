#include "orvane/knowledge/wiki_reconcile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/object_replacement.hpp"
#include "orvane/knowledge/para_summary.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

// The headings our writer makes for the categories facts arrive with.
constexpr std::array<std::string_view, 5> known_headings = {"## Context", "## Decision", "## Commitment",
                                                           "## Preference", "## Relationship"};

std::string_view without_line_ends(std::string_view block) {
  while (block.ends_with('\n') || block.ends_with('\r')) block.remove_suffix(1);
  return block;
}

bool is_item_line(std::string_view line) { return line.starts_with("- "); }
bool is_heading_line(std::string_view line) { return line.starts_with("## "); }

std::expected<void, KnowledgeError> filter_block(WikiFilterState& state, std::string_view block,
                                                 FactClassifier classify) {
  const std::string_view trimmed = without_line_ends(block);
  if (const auto source = parse_wiki_fact_line(trimmed)) {
    state.had_fact = true;
    auto key = fact_digest("wiki", trimmed);
    if (!key) return std::unexpected(key.error());
    switch (classify(state.records, state.sources, *source, *key)) {
      case FactClass::Keep:
        return bounded_push_str(state.text, block);
      case FactClass::Unproven:
        state.preserve = true;
        [[fallthrough]];
      case FactClass::Retract:
        ++state.retracted;
        return {};
    }
  }
  const bool ours = trimmed.empty() || trimmed.starts_with("# ") ||
                    std::find(known_headings.begin(), known_headings.end(), trimmed) != known_headings.end();
  if (ours) return bounded_push_str(state.text, block);
  ++state.retracted;
  state.preserve = true;
  return {};
}

// The next line of `rest` with its line feed; `rest` moves past it.
std::string_view take_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::size_t size = end == std::string_view::npos ? rest.size() : end + 1;
  const std::string_view line = rest.substr(0, size);
  rest.remove_prefix(size);
  return line;
}

// A fact's text may run over several lines: an item line opens a block that grows until
// it reads as one fact line, or until the next item or heading shows it never will.
std::expected<void, KnowledgeError> split_blocks(std::string_view page, WikiFilterState& state,
                                                 WikiBlockFilter filter) {
  std::optional<std::string_view> open;  // a view into `page`, grown line by line
  const auto fact_complete = [](std::string_view block) {
    return parse_wiki_fact_line(without_line_ends(block)).has_value();
  };
  std::string_view rest = page;
  while (!rest.empty()) {
    const std::string_view line = take_line(rest);
    if (open && (is_item_line(line) || is_heading_line(line))) {
      if (auto r = filter(state, *open); !r) return r;
      open.reset();
    }
    if (open) {
      open = std::string_view(open->data(), open->size() + line.size());
    } else if (is_item_line(line)) {
      open = line;
    } else {
      if (auto r = filter(state, line); !r) return r;
      continue;
    }
    if (fact_complete(*open)) {
      if (auto r = filter(state, *open); !r) return r;
      open.reset();
    }
  }
  if (open) return filter(state, *open);
  return {};
}

std::expected<std::uint64_t, KnowledgeError> reconcile_page(const config::Config& config, const fs::path& page,
                                                            const SourceRecords& records, const SourceSet& sources,
                                                            WikiBlockFilter filter) {
  auto capture = capture_object_for_preservation(page, knowledge_object_bound);
  if (!capture) return knowledge_error(capture.error().text());
  if (!base::text::valid_utf8(capture->bytes)) {
    auto recorded = write_preservation_record(config, page, std::move(*capture));
    if (!recorded) return std::unexpected(recorded.error());
    if (auto r = preserve_and_replace_object(config, page, *recorded, std::nullopt); !r) return std::unexpected(r.error());
    return 1;
  }
  auto rebuilt = rebuild_wiki_page(capture->bytes, records, sources, filter);
  if (!rebuilt) return std::unexpected(rebuilt.error());
  if (rebuilt->preserve)
    if (auto r = write_preservation_record(config, page, *capture); !r) return std::unexpected(r.error());
  if (!has_content_after_first_line(rebuilt->text)) {
    if (auto r = preserve_and_replace_object(config, page, *capture, std::nullopt); !r) return std::unexpected(r.error());
  } else if (rebuilt->text != capture->bytes) {
    if (auto r = preserve_and_replace_object(config, page, *capture, rebuilt->text); !r)
      return std::unexpected(r.error());
  }
  return rebuilt->retracted;
}

}  // namespace

std::expected<void, KnowledgeError> filter_wiki_block_targeted(WikiFilterState& state, std::string_view block) {
  return filter_block(state, block, classify_para_item_targeted);
}

std::expected<void, KnowledgeError> filter_wiki_block_eligible(WikiFilterState& state, std::string_view block) {
  return filter_block(state, block, classify_para_item_eligible);
}

std::expected<void, KnowledgeError> filter_wiki_block_inactive(WikiFilterState& state, std::string_view block) {
  return filter_block(state, block, classify_inactive_para_item);
}

std::expected<std::string, KnowledgeError> drop_empty_wiki_sections(std::string_view text) {
  auto out = bounded_text_with_capacity(text.size());
  if (!out) return std::unexpected(out.error());
  // Sections run from one heading line to the next; what comes before the first is
  // copied as it is.
  std::string_view rest = text;
  std::size_t section = std::string_view::npos;
  std::size_t body = 0;
  const auto flush = [&](std::size_t end) -> std::expected<void, KnowledgeError> {
    if (section == std::string_view::npos) return bounded_push_str(*out, text.substr(0, end));
    if (base::text::is_blank(text.substr(body, end - body))) return {};
    return bounded_push_str(*out, text.substr(section, end - section));
  };
  while (!rest.empty()) {
    const std::size_t at = text.size() - rest.size();
    const std::string_view line = take_line(rest);
    if (!is_heading_line(line)) continue;
    if (auto r = flush(at); !r) return std::unexpected(r.error());
    section = at;
    body = at + line.size();
  }
  if (auto r = flush(text.size()); !r) return std::unexpected(r.error());
  return std::move(*out).take();
}

std::expected<WikiRebuild, KnowledgeError> rebuild_wiki_page(std::string_view page, const SourceRecords& records,
                                                             const SourceSet& sources, WikiBlockFilter filter) {
  auto text = bounded_text_with_capacity(page.size());
  if (!text) return std::unexpected(text.error());
  WikiFilterState state{records, sources, std::move(*text)};
  if (auto r = split_blocks(page, state, filter); !r) return std::unexpected(r.error());
  auto dropped = drop_empty_wiki_sections(state.text.view());
  if (!dropped) return std::unexpected(dropped.error());
  return WikiRebuild{std::move(*dropped), state.preserve || !state.had_fact, state.retracted};
}

std::expected<std::uint64_t, KnowledgeError> reconcile_wiki_layout(const config::Config& config,
                                                                   const SourceRecords& records,
                                                                   const SourceSet& sources, WikiBlockFilter filter) {
  const fs::path folder = config.knowledge.path;
  const fs::path people = folder / "people";
  struct stat followed {};
  if (::stat(people.c_str(), &followed) != 0) return 0;
  // Our writer never writes through a linked people folder: what lies behind one is
  // not ours to rewrite or remove, and passing it over would claim a retraction.
  if (auto own = pfs::stat_at(AT_FDCWD, people.native()); !own || !S_ISDIR(own->st_mode))
    return knowledge_error("knowledge people folder is not a real directory");
  for (const fs::path& directory : {folder, people})
    if (auto r = restrict_to_owner(directory); !r) return std::unexpected(r.error());
  auto names = scan_directory_bounded(people, people_listing_bound);
  if (!names) {
    if (names.error().text() == "PARA directory exceeded its bounded entry scan")
      return knowledge_error("knowledge people folder exceeded its bounded entry scan");
    return knowledge_error(names.error().text());
  }
  std::uint64_t count = 0;
  for (const std::string& name : *names) {
    auto status = pfs::stat_at(AT_FDCWD, pfs::join_name(people, name).native());
    if (!status || !S_ISLNK(status->st_mode)) continue;
    if (auto r = retire_object_privately(config, pfs::join_name(people, name)); !r) return std::unexpected(r.error());
    ++count;
  }
  for (const std::string& name : *names) {
    const fs::path page = pfs::join_name(people, name);
    auto status = pfs::stat_at(AT_FDCWD, page.native());
    if (!status || !S_ISREG(status->st_mode) || !has_markdown_extension(name)) continue;
    auto retracted = reconcile_page(config, page, records, sources, filter);
    if (!retracted) return std::unexpected(retracted.error());
    count += *retracted;
  }
  return count;
}

}  // namespace orvane::knowledge
