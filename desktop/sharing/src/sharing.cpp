// The share ledger through the state-file mechanism, the share credentials through the
// key library, and the ledger's side of creating and reconciling links.
#include "orvane/desktop_sharing/sharing.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <variant>

#include "orvane/base/data_files.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/state_file.hpp"
#include "orvane/desktop_accounts/cloud_account.hpp"
#include "orvane/desktop_state/state_file_reads.hpp"
#include "orvane/keys/keys.hpp"

namespace orvane::desktop_sharing::sharing {
namespace {

using cloud::cloud_share::ShareStatus;
using cloud::cloud_share::ShareView;

// Every change of the ledger in this process, one at a time; the file's lock keeps
// other processes (the processing worker) out.
std::mutex ledger_mutex;

base::util::StateFile<Ledger> ledger_file(const std::filesystem::path& path) {
  return base::util::StateFile<Ledger>(path, desktop_state::desktop_state_rules(base::util::default_read_budget));
}

// A damaged ledger was kept aside: its deletion marks may be lost, so the next
// reconciliation sweeps.
void note_set_aside(const std::filesystem::path& path, const base::util::Loaded<Ledger>& loaded) {
  if (!loaded.failure) return;
  spdlog::warn("share ledger {} could not be read ({}); kept as {}, starting empty", path.string(),
               loaded.failure->error.text(), loaded.kept ? loaded.kept->string() : std::string("?"));
  const std::filesystem::path marker = sweep_marker_path(path);
  if (auto marked = base::util::write_atomic(marker, ""); !marked)
    spdlog::warn("could not mark the share ledger for a sweep: {} ({})", marker.string(), marked.error().text());
}

}  // namespace

const json::Record<Indexed>& Indexed::json_record() {
  static const json::Record<Indexed> r{"Indexed",
                                       {
                                           json::required("key", &Indexed::key),
                                           json::defaulted("removed", &Indexed::removed),
                                       }};
  return r;
}

const json::Record<Held>& Held::json_record() {
  static const json::Record<Held> r{"Held",
                                    {
                                        json::required("token", &Held::token),
                                        json::optional_defaulted("share_id", &Held::share_id),
                                    }};
  return r;
}

std::filesystem::path ledger_path() { return base::data_dir() / base::data_files::share_ledger; }

std::filesystem::path sweep_marker_path(const std::filesystem::path& ledger) {
  std::filesystem::path marker = ledger;
  marker += ".sweep";
  return marker;
}

Ledger load_ledger(const std::filesystem::path& path) {
  const std::lock_guard guard(ledger_mutex);
  auto loaded = ledger_file(path).load();
  if (!loaded) {
    spdlog::warn("share ledger {} unusable: {}", path.string(), loaded.error().error().text());
    return {};
  }
  note_set_aside(path, *loaded);
  return std::move(loaded->value);
}

bool change_ledger(const std::filesystem::path& path, const std::function<void(Ledger&)>& change) {
  const std::lock_guard guard(ledger_mutex);
  const auto file = ledger_file(path);
  auto held = file.lock();
  if (!held) {
    spdlog::warn("share ledger {} not changed: {}", path.string(), held.error().text());
    return false;
  }
  auto loaded = file.load(*held);
  if (!loaded) {
    spdlog::warn("share ledger {} not changed: {}", path.string(), loaded.error().error().text());
    return false;
  }
  note_set_aside(path, *loaded);
  Ledger ledger = loaded->value;
  change(ledger);
  if (ledger == loaded->value) return true;
  if (auto saved = file.save(ledger, *held); !saved) {
    spdlog::warn("share ledger {} not stored: {}", path.string(), saved.error().text());
    return false;
  }
  return true;
}

void store_share_ledger(const std::filesystem::path& path, std::string_view meeting_key) {
  (void)change_ledger(path, [&](Ledger& ledger) {
    for (auto& [client_id, entry] : ledger)
      if (entry.key == meeting_key) entry.removed = true;
  });
}

bool valid_token(std::string_view token) {
  if (token.size() != 43) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<Held> read_held(std::string_view client_id) {
  auto found = keys::read_item(sharing_service, client_id);
  if (!found || !*found) return std::nullopt;
  auto held = json::read<Held>(**found);
  if (!held || !valid_token(held->token)) return std::nullopt;
  return std::move(*held);
}

std::expected<void, UserError> store_held(std::string_view client_id, const Held& held) {
  auto stored = keys::store_item(sharing_service, client_id, json::dump(json::write(held)));
  if (stored) return {};
  UserError error = UserError::make("cloud.keychain_denied", desktop_accounts::cloud_account::cloud_provider_name,
                                    fmt::format("keychain write {}", keys::fault_word(stored.error().fault)));
  error.log("share.keychain");
  return std::unexpected(std::move(error));
}

void delete_held(std::string_view client_id) {
  if (auto cleared = keys::clear_item(sharing_service, client_id); !cleared)
    spdlog::debug("share credentials of {} not deleted: {}", client_id, keys::fault_word(cleared.error().fault));
}

std::expected<ShareView, UserError> create_share(const std::filesystem::path& ledger, std::string_view client_id,
                                                 std::string_view meeting_key, const CreateServices& services) {
  const std::optional<Held> existing = read_held(client_id);
  std::string token;
  if (existing && !existing->share_id) {
    token = existing->token;  // the first attempt never got its link: the same token
  } else {
    auto fresh = services.new_token();
    if (!fresh) {
      UserError error = UserError::make("cloud.share_failed", desktop_accounts::cloud_account::cloud_provider_name,
                                        fresh.error().detail());
      error.log("share.create");
      return std::unexpected(std::move(error));
    }
    token = std::move(*fresh);
  }
  const Held pending{token, std::nullopt};
  if (existing != pending) {
    if (auto stored = store_held(client_id, pending); !stored) return std::unexpected(std::move(stored.error()));
  }
  (void)change_ledger(ledger, [&](Ledger& entries) {
    entries.insert_or_assign(std::string(client_id), Indexed{std::string(meeting_key), false});
  });
  auto view = services.create(token);
  if (!view) {
    // A refusal made no link with this token: the meeting keeps the link it had. A lost
    // answer may have made one, so the pending token stays for the retry.
    if (std::holds_alternative<cloud::cloud_share::ShareRefusal>(view.error().value)) {
      if (existing && existing->share_id) {
        if (auto restored = store_held(client_id, *existing); !restored)
          return std::unexpected(std::move(restored.error()));
      } else {
        delete_held(client_id);
      }
    }
    return std::unexpected(services.failure(view.error()));
  }
  // The link exists now; a refused write leaves the pending token for the state to repair.
  if (auto stored = store_held(client_id, Held{token, view->id}); !stored)
    return std::unexpected(std::move(stored.error()));
  return std::move(*view);
}

Reconciled reconcile_shares(const std::filesystem::path& ledger, const ReconcileServices& services) {
  Reconciled out;
  auto listed = services.list_shares();
  if (!listed) {
    spdlog::info("share reconciliation skipped: {}", listed.error().detail);
    return out;
  }
  const Ledger entries = load_ledger(ledger);
  std::error_code ec;
  const bool sweep = std::filesystem::exists(sweep_marker_path(ledger), ec);
  std::optional<std::set<std::string>> existing;
  if (sweep) existing = services.existing_client_ids();

  std::set<std::string> listed_clients, done_clients, failed_clients;
  std::map<std::string, bool> withdrawn;  // by client id, asked once
  bool sweep_failed = false;
  for (const ShareView& share : *listed) {
    const std::string& client = share.meeting_client_id;
    listed_clients.insert(client);
    const auto entry = entries.find(client);
    const bool removed = entry != entries.end() && entry->second.removed;
    // A link made on this computer (its credentials are here) for a meeting that is gone.
    const bool orphan = !removed && existing && !existing->contains(client) && read_held(client).has_value();
    if (!removed && !orphan) {
      if (entry == entries.end() || share.status != ShareStatus::Active || !services.withdrawn) continue;
      auto [asked, fresh] = withdrawn.try_emplace(client, false);
      if (fresh) asked->second = services.withdrawn(entry->second.key);
      if (!asked->second) continue;
      // The meeting stays in the library: its entry stays too.
      if (auto stopped = services.stop_share(share.id, cloud::cloud_share::StopReason::Private); !stopped) {
        spdlog::info("share {} not stopped: {}", share.id, stopped.error().detail());
        continue;
      }
      out.stopped.push_back(share.id);
      delete_held(client);
      continue;
    }
    if (share.status != ShareStatus::Active) {
      done_clients.insert(client);
      continue;
    }
    if (auto stopped = services.stop_share(share.id, cloud::cloud_share::StopReason::Deleted); !stopped) {
      spdlog::info("share {} not stopped: {}", share.id, stopped.error().detail());
      failed_clients.insert(client);
      sweep_failed = sweep_failed || orphan;
      continue;
    }
    out.stopped.push_back(share.id);
    done_clients.insert(client);
    delete_held(client);
  }
  if (sweep && existing && !sweep_failed) {
    std::filesystem::remove(sweep_marker_path(ledger), ec);
    out.swept = !ec;
  }

  (void)change_ledger(ledger, [&](Ledger& now) {
    std::erase_if(now, [&](const auto& item) {
      const auto& [client, entry] = item;
      if (!entry.removed || failed_clients.contains(client)) return false;
      return done_clients.contains(client) || !listed_clients.contains(client);
    });
  });
  return out;
}

}  // namespace orvane::desktop_sharing::sharing
