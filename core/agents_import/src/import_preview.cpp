#include "orvane/agents_import/import_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "digest.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/yaml.hpp"

namespace orvane::agents_import {

namespace fs = std::filesystem;
namespace text = base::text;
namespace timefmt = base::timefmt;
namespace yaml = note::markdown::yaml;

const json::Record<ImportFileSummary>& ImportFileSummary::json_record() {
  static const json::Record<ImportFileSummary> r{"ImportFileSummary", {
      json::required("name", &ImportFileSummary::name),
      json::optional("sourceLabel", &ImportFileSummary::sourceLabel, json::Write::unless_empty),
      json::required("meetings", &ImportFileSummary::meetings),
      json::optional("error", &ImportFileSummary::error, json::Write::unless_empty)}};
  return r;
}

const json::Record<ImportPreviewItem>& ImportPreviewItem::json_record() {
  static const json::Record<ImportPreviewItem> r{"ImportPreviewItem", {
      json::required("key", &ImportPreviewItem::key),
      json::required("source", &ImportPreviewItem::source),
      json::required("sourceLabel", &ImportPreviewItem::sourceLabel),
      json::required("title", &ImportPreviewItem::title),
      json::required("date", &ImportPreviewItem::date),
      json::required("state", &ImportPreviewItem::state),
      json::optional("existingPath", &ImportPreviewItem::existingPath, json::Write::unless_empty),
      json::required("hasOriginalNotes", &ImportPreviewItem::hasOriginalNotes),
      json::required("hasTranscript", &ImportPreviewItem::hasTranscript)}};
  return r;
}

const json::Record<ImportPreviewCounts>& ImportPreviewCounts::json_record() {
  static const json::Record<ImportPreviewCounts> r{"ImportCounts", {
      json::required("total", &ImportPreviewCounts::total),
      json::required("new", &ImportPreviewCounts::new_),
      json::required("existing", &ImportPreviewCounts::existing),
      json::required("conflicts", &ImportPreviewCounts::conflicts),
      json::required("duplicates", &ImportPreviewCounts::duplicates),
      json::required("problems", &ImportPreviewCounts::problems)}};
  return r;
}

}  // namespace orvane::agents_import

const orvane::json::Record<orvane::agents_import::ImportProblem>&
orvane::json::RecordOf<orvane::agents_import::ImportProblem>::get() {
  using P = orvane::agents_import::ImportProblem;
  static const Record<P> r{"ImportProblem", {
      json::required("file", &P::file),
      json::required("location", &P::location),
      json::required("message", &P::message)}};
  return r;
}

namespace orvane::agents_import {

const json::Record<ImportPreview>& ImportPreview::json_record() {
  static const json::Record<ImportPreview> r{"ImportPreview", {
      json::required("token", &ImportPreview::token),
      json::required("files", &ImportPreview::files),
      json::required("items", &ImportPreview::items),
      json::required("problems", &ImportPreview::problems),
      json::required("counts", &ImportPreview::counts)}};
  return r;
}

namespace {

constexpr std::string_view unknown_app = "another app";

std::string source_label(std::string_view source) {
  return source == "granola" ? std::string("Granola") : std::string(unknown_app);
}

std::string local_date(const timefmt::DateTime& dt) {
  timefmt::DateTime local = timefmt::to_local(dt);
  return fmt::format("{:04}-{:02}-{:02}", local.year, local.month, local.day);
}

std::string title_key(std::string_view title) { return text::to_lower(text::trim_white_space(title)); }

// A YAML scalar that reads as text: quoted, or plain and not a null, boolean or number.
const yaml::Node* string_value(const yaml::Node& map, std::string_view key) {
  for (std::size_t i = 0; i < map.entries(); ++i) {
    const yaml::Node& k = map.key_at(i);
    if (!k.is_scalar() || k.text != key) continue;
    const yaml::Node& v = map.value_at(i);
    if (!v.is_scalar() || !v.tag.empty()) return nullptr;
    if (v.is_plain() && (v.text.empty() || yaml::reads_as_other(v.text))) return nullptr;
    return &v;
  }
  return nullptr;
}

// A regular file's text, opened without following a link, within the note ceiling.
std::optional<std::string> read_note(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  base::util::UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > note::markdown::note_size_ceiling)
    return std::nullopt;
  auto bytes = base::util::read_fd(fd, note::markdown::note_size_ceiling);
  if (!bytes || !text::valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

void gather_note(const fs::path& path, ExistingImports& out) {
  auto body = read_note(path);
  if (!body) return;
  std::string_view front = note::markdown::split_frontmatter(*body).frontmatter;
  // Most notes were never imported; the plain search spares them the YAML reading.
  if (front.find("source_id") == std::string_view::npos) return;
  auto root = yaml::parse(front);
  if (!root || root->kind != yaml::Node::Kind::Mapping) return;
  const yaml::Node* source = string_value(*root, "source");
  const yaml::Node* id = string_value(*root, "source_id");
  if (!source || !id) return;
  ExistingImport found{path, std::nullopt, std::nullopt};
  if (const yaml::Node* digest = string_value(*root, "source_sha256")) found.source_sha256 = digest->text;
  const yaml::Node* title = string_value(*root, "title");
  const yaml::Node* date = string_value(*root, "date");
  if (title && date)
    if (auto when = parse_export_datetime(date->text)) found.title_date.emplace(title_key(title->text), local_date(*when));
  out[fmt::format("{}:{}", source->text, id->text)].push_back(std::move(found));
}

}  // namespace

std::string source_key(const ImportedMeeting& meeting) { return fmt::format("{}:{}", meeting.source, meeting.source_id); }

std::string display_name(const fs::path& path) {
  fs::path name = path.filename();
  return text::to_valid_utf8(name.empty() ? path.native() : name.native());
}

ExportFile open_export(const fs::path& path) {
  ExportFile file;
  file.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    spdlog::warn("import: could not open the file error={}", std::error_code(errno, std::generic_category()).message());
    file.error = "Could not open the file.";
    return file;
  }
  if (!S_ISREG(st.st_mode)) {
    file.error = "This is not a file.";
    return file;
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_export_bytes) {
    file.error = fmt::format("The file is larger than {} MB.", max_export_bytes >> 20);
    return file;
  }
  auto bytes = base::util::read_file(path, max_export_bytes);
  if (!bytes) {
    spdlog::warn("import: could not read the file error={}", bytes.error().text());
    file.error = "Could not read the file.";
    return file;
  }
  file.sha256 = sha256_hex(*bytes);
  std::string_view body = *bytes;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (!text::valid_utf8(body)) {
    file.error = "The file is not UTF-8 text, so it is not an export Pellum can read.";
    return file;
  }
  for (const Importer* importer : all_importers()) {
    if (!importer->recognizes(path, body)) continue;
    file.source = "granola";
    auto parsed = importer->parse(display_name(path), body);
    if (!parsed) {
      file.error = std::move(parsed.error().message);
      return file;
    }
    file.source = parsed->source;
    file.meetings = std::move(parsed->meetings);
    file.problems = std::move(parsed->problems);
    return file;
  }
  file.error = "Pellum doesn’t recognize this file. It can import Granola CSV exports.";
  return file;
}

std::string preview_token(const std::vector<ExportFile>& files) {
  std::string input;
  for (const ExportFile& file : files) {
    input += text::to_valid_utf8(file.path.native());
    input.push_back('\0');
    input += file.sha256.value_or("unreadable");
    input.push_back('\n');
  }
  return sha256_hex(input);
}

ExistingImports existing_imports(const fs::path& folder) {
  ExistingImports out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  // Folder by folder, so one that cannot be listed costs only its own notes; no count
  // limit, since a note the walk missed would be imported a second time.
  std::vector<fs::path> folders{folder};
  while (!folders.empty()) {
    fs::path dir = std::move(folders.back());
    folders.pop_back();
    fs::directory_iterator it(dir, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      fs::file_status status = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (fs::is_directory(status)) folders.push_back(it->path());
      else if (fs::is_regular_file(status) && it->path().extension() == ".md") gather_note(it->path(), out);
    }
    if (ec) spdlog::warn("import: a folder of the library could not be read folder={} error={}", dir.string(), ec.message());
    ec.clear();
  }
  return out;
}

std::string with_start_time(std::string_view title, const timefmt::DateTime& created) {
  timefmt::DateTime local = timefmt::to_local(created);
  return fmt::format("{} ({:02}:{:02})", title, local.hour, local.minute);
}

std::vector<PlannedImport> plan_import(const std::vector<ExportFile>& files, const ExistingImports& existing) {
  std::vector<PlannedImport> plan;
  std::set<std::string> seen;
  for (const ExportFile& file : files)
    for (const ImportedMeeting& meeting : file.meetings) {
      PlannedImport row{meeting, std::nullopt, ImportState::New};
      std::string key = source_key(meeting);
      if (!seen.insert(key).second) row.state = ImportState::Duplicate;
      else if (auto found = existing.find(key); found != existing.end() && !found->second.empty()) {
        row.existing_path = found->second.front().path;
        bool same = std::ranges::any_of(found->second, [&](const ExistingImport& e) {
          return e.source_sha256 == meeting.source_sha256;
        });
        row.state = same ? ImportState::Existing : ImportState::Conflict;
      }
      plan.push_back(std::move(row));
    }
  // Same-day titles: a new meeting whose title and local day another new meeting or an
  // earlier import shares gets its start time, so the two stay apart in the library.
  using TitleDay = std::pair<std::string, std::string>;
  std::map<TitleDay, std::size_t> counts;
  std::vector<std::optional<TitleDay>> keys(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (plan[i].state == ImportState::New) {
      keys[i].emplace(title_key(plan[i].meeting.title), local_date(plan[i].meeting.created));
      ++counts[*keys[i]];
    }
  std::set<TitleDay> library;
  for (const auto& [key, notes] : existing)
    for (const ExistingImport& note : notes)
      if (note.title_date) library.insert(*note.title_date);
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (keys[i] && (counts[*keys[i]] > 1 || library.contains(*keys[i])))
      plan[i].meeting.title = with_start_time(plan[i].meeting.title, plan[i].meeting.created);
  return plan;
}

ImportPreview preview(const std::vector<fs::path>& paths, const config::Config& config) {
  std::vector<ExportFile> files;
  files.reserve(paths.size());
  for (const fs::path& path : paths) files.push_back(open_export(path));
  std::vector<PlannedImport> plan = plan_import(files, existing_imports(config.output_dir));
  ImportPreview out;
  for (const PlannedImport& row : plan) {
    const ImportedMeeting& m = row.meeting;
    ImportPreviewItem item{source_key(m), m.source, source_label(m.source), m.title,
                           timefmt::format_rfc3339(timefmt::to_local(m.created)), row.state, std::nullopt,
                           m.summary.has_value(), m.transcript.has_value()};
    if (row.existing_path) item.existingPath = text::to_valid_utf8(row.existing_path->native());
    ++out.counts.total;
    switch (row.state) {
      case ImportState::New: ++out.counts.new_; break;
      case ImportState::Existing: ++out.counts.existing; break;
      case ImportState::Conflict: ++out.counts.conflicts; break;
      case ImportState::Duplicate: ++out.counts.duplicates; break;
    }
    out.items.push_back(std::move(item));
  }
  std::ranges::stable_sort(out.items, std::greater<>{}, &ImportPreviewItem::date);
  for (const ExportFile& file : files) {
    std::string name = display_name(file.path);
    std::optional<std::string> label;
    if (file.source) label = source_label(*file.source);
    out.files.push_back({name, label, file.meetings.size(), file.error});
    if (file.error) out.problems.push_back({name, "", *file.error});
    out.problems.insert(out.problems.end(), file.problems.begin(), file.problems.end());
  }
  out.counts.problems = out.problems.size();
  out.token = preview_token(files);
  return out;
}

}  // namespace orvane::agents_import
