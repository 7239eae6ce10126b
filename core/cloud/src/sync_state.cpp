#include "orvane/cloud/sync_state.hpp"

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/state_file.hpp"
#include "cloud_folder.hpp"

namespace orvane::json {

namespace {

constexpr std::array<std::string_view, 4> entry_status_forms = {"synced", "removed", "behind", "rejected"};

// The members of a status object: the tag, and the text of `reason` kept until the
// tag says whether it is wanted. Other members are skipped.
struct StatusMembers {
  std::optional<std::string> kind;
  std::optional<std::string> reason;  // the value's JSON text
  bool reason_twice = false;
};

Read<void> read_status_members(Reader& r, StatusMembers& out) {
  for (bool first = true;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    if (auto sep = r.colon(); !sep) return sep;
    if (**key == "kind") {
      if (out.kind) return std::unexpected(duplicate_field("kind"));
      auto tag = read_string(r, "variant identifier");
      if (!tag) return std::unexpected(std::move(tag.error()));
      out.kind = std::move(*tag);
    } else if (**key == "reason") {
      auto value = read_any(r);
      if (!value) return std::unexpected(std::move(value.error()));
      out.reason_twice = out.reason.has_value();
      out.reason = dump(*value);
    } else if (auto skipped = r.skip(); !skipped) {
      return skipped;
    }
  }
}

Read<cloud::cloud_sync::EntryStatus> status_from(StatusMembers& m) {
  using cloud::cloud_sync::EntryStatus;
  if (!m.kind) return std::unexpected(missing_field("kind"));
  std::size_t index = 0;
  while (index < entry_status_forms.size() && entry_status_forms[index] != *m.kind) ++index;
  if (index == entry_status_forms.size()) return std::unexpected(unknown_variant(*m.kind, entry_status_forms));
  EntryStatus out{static_cast<EntryStatus::Kind>(index), {}};
  if (out.kind != EntryStatus::Rejected) return out;
  if (m.reason_twice) return std::unexpected(duplicate_field("reason"));
  if (!m.reason) return std::unexpected(missing_field("reason"));
  auto reason = read<std::string>(*m.reason);
  if (!reason) return std::unexpected(ReadError{reason.error().message});
  out.reason = std::move(*reason);
  return out;
}

}  // namespace

// Like every tagged status the service and this program write: the whole object is
// scanned before the tag decides, so failures that need the tag are placed after it.
Read<cloud::cloud_sync::EntryStatus> Codec<cloud::cloud_sync::EntryStatus>::read(Reader& r) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '{') return std::unexpected(r.invalid_type_here("internally tagged enum EntryStatus"));
  if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
  StatusMembers members;
  auto body = read_status_members(r, members);
  r.ascend();
  auto end = r.end_object();
  if (!body) return std::unexpected(r.place(std::move(body.error())));
  if (!end) return std::unexpected(std::move(end.error()));
  auto status = status_from(members);
  if (!status) return std::unexpected(r.place(std::move(status.error())));
  return status;
}

Json Codec<cloud::cloud_sync::EntryStatus>::write(const cloud::cloud_sync::EntryStatus& v) {
  Json out = Json::object();
  out["kind"] = std::string(entry_status_forms[v.kind]);
  if (v.kind == cloud::cloud_sync::EntryStatus::Rejected) out["reason"] = v.reason;
  return out;
}

}  // namespace orvane::json

namespace orvane::cloud::cloud_sync {

namespace fs = std::filesystem;

const json::Record<Entry>& Entry::json_record() {
  static const json::Record<Entry> r{"Entry",
                                     {
                                         json::required("revision", &Entry::revision),
                                         json::required("hash", &Entry::hash),
                                         json::defaulted("status", &Entry::status),
                                     }};
  return r;
}

const json::Record<SyncState>& SyncState::json_record() {
  static const json::Record<SyncState> r{"SyncState",
                                         {
                                             json::required("version", &SyncState::version),
                                             json::required("device_id", &SyncState::device_id),
                                             json::optional_defaulted("user_id", &SyncState::user_id),
                                             json::defaulted("entries", &SyncState::entries),
                                             json::optional_defaulted("last_synced_at", &SyncState::last_synced_at),
                                         }};
  return r;
}

const json::Record<RemoteEntry>& RemoteEntry::json_record() {
  static const json::Record<RemoteEntry> r{"RemoteEntry",
                                           {
                                               json::required("client_id", &RemoteEntry::client_id),
                                               json::required("revision", &RemoteEntry::revision),
                                               json::required("content_hash", &RemoteEntry::content_hash),
                                               json::optional_defaulted("deleted_at", &RemoteEntry::deleted_at),
                                           }};
  return r;
}

const json::Record<AccountDeletion>& AccountDeletion::json_record() {
  static const json::Record<AccountDeletion> r{"AccountDeletion",
                                               {
                                                   json::required("account_deleted", &AccountDeletion::account_deleted),
                                                   json::required("stripe", &AccountDeletion::stripe),
                                               }};
  return r;
}

json::Read<SyncState> read_sync_state(std::string_view bytes) { return json::read<SyncState>(bytes); }

namespace {

// The state the loader keeps, or why it would not keep this text.
std::expected<SyncState, IoError> usable(std::string_view bytes) {
  auto state = read_sync_state(bytes);
  if (!state) return std::unexpected(IoError(IoErrorKind::InvalidData, state.error().text()));
  if (state->version != sync_state_version)
    return std::unexpected(IoError(IoErrorKind::InvalidData, fmt::format("layout version {}", state->version)));
  if (state->device_id.empty()) return std::unexpected(IoError(IoErrorKind::InvalidData, "no device id"));
  return std::move(*state);
}

// A file the loader would not keep is set aside before a save; one that cannot be read
// at all is refused.
base::util::StateFile<SyncState> state_file(const fs::path& cloud_dir) {
  return {cloud_dir / sync_state_file, {.folder = base::util::MakeFolder::owner_only}, &usable};
}

}  // namespace

std::optional<SyncState> load_state(const fs::path& cloud_dir) {
  auto found = state_file(cloud_dir).read();
  if (!found.exists || !found.value) return std::nullopt;
  return std::move(*found.value);
}

std::expected<void, IoError> save_state(const fs::path& cloud_dir, const SyncState& state) {
  if (auto folder = private_cloud_dir(cloud_dir); !folder) return folder;
  const auto file = state_file(cloud_dir);
  auto held = file.lock();
  if (!held) return std::unexpected(std::move(held.error()));
  // The revisions and rejections in an unusable file may still matter to whoever
  // looks; they are kept, not replaced.
  auto current = file.load(*held);
  if (!current) return std::unexpected(current.error().error());
  if (current->kept)
    spdlog::warn("sync state {} was not usable ({}); kept as {}", file.path().string(), current->failure->error.text(),
                 current->kept->string());
  return file.save(state, *held);
}

std::expected<SyncState, CloudError> state_for_user(const fs::path& cloud_dir, std::string_view user_id,
                                                    RandomSource source) {
  auto loaded = load_state(cloud_dir);
  if (loaded && loaded->user_id == user_id) return std::move(*loaded);
  SyncState fresh{sync_state_version, {}, std::string(user_id), {}, std::nullopt};
  // Another user on this device keeps its device id, so client ids stay the same.
  if (loaded) {
    fresh.device_id = std::move(loaded->device_id);
    return fresh;
  }
  auto device = random_hex(source);
  if (!device) return std::unexpected(std::move(device.error()));
  fresh.device_id = std::move(*device);
  return fresh;
}

std::expected<std::vector<RemoteEntry>, CloudError> read_remote_state(const json::Json& answer) {
  auto entries = json::read_parsed<std::vector<RemoteEntry>>(answer);
  if (!entries) return std::unexpected(CloudError::Failed{"unreadable state answer"});
  return std::move(*entries);
}

std::expected<StripeCleanup, CloudError> read_account_deletion(const json::Json& answer) {
  auto deletion = json::read_parsed<AccountDeletion>(answer);
  if (!deletion) return std::unexpected(CloudError::Failed{"unreadable account delete answer"});
  if (!deletion->account_deleted) return std::unexpected(CloudError::Failed{"account was not deleted"});
  return deletion->stripe;
}

}  // namespace orvane::cloud::cloud_sync
