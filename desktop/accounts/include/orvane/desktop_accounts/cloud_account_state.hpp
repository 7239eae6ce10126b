// The hosted cloud account as this process holds it: one record under one lock (the
// account lock) saying whether and how the user is signed in, the sign-in attempt in
// progress, the sync progress and the last failures; and the state the pages read of it
// (`cmd_cloud_status`). Sign-in, the session's use and refresh, sync, deletion and
// sharing read and change the record only under that lock, never across a request to
// the service. Every replacement of the phase moves `generation` on and every refresh
// of the session `revision`, so long work that left the lock can tell, when it comes
// back, that the account changed under it and drop its outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/cloud/cloud_auth.hpp"
#include "orvane/cloud/notes_ledger.hpp"
#include "orvane/cloud_sync/cloud_status.hpp"
#include "orvane/cloud_sync/sync_pass.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_accounts::cloud_account {

using cloud::cloud_auth::Session;

// One sign-in attempt: shared by the phase and the attempt's waiting code, told apart
// by identity. Cancelling tells the waiting code to stop.
class AttemptToken {
 public:
  AttemptToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { flag_->store(true, std::memory_order_seq_cst); }
  bool cancelled() const { return flag_->load(std::memory_order_acquire); }
  bool operator==(const AttemptToken& other) const { return flag_ == other.flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

namespace phase {
struct NotLoaded {};  // the stored session has not been read since start-up
struct SignedOut {};
struct SigningIn {
  AttemptToken token;
};
struct EmailSent {
  std::string email;
  AttemptToken token;
};
struct SignedIn {
  Session session;
};
}  // namespace phase

using SignInPhase =
    std::variant<phase::NotLoaded, phase::SignedOut, phase::SigningIn, phase::EmailSent, phase::SignedIn>;

// The page's word: "signed_out" (also before the first read), "signing_in",
// "email_sent" or "signed_in".
std::string_view phase_name(const SignInPhase& phase);
// The attempt of a browser or e-mail sign-in in progress, else null.
const AttemptToken* attempt_of(const SignInPhase& phase);

struct CloudAccountState {
  cloud_sync::cloud_status::Activity activity;
  std::optional<cloud_sync::SyncSummary> last_report;
  std::optional<UserError> sync_error;
  std::optional<UserError> error;  // of the last account operation (sign-in, keyring)
  SignInPhase phase;
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;

  // Sync idle with no last time or outcome; no report, no sync error.
  void clear_sync_progress();
  // Every replacement of the phase goes through here: a new generation, and the sync
  // progress of the account before it cleared.
  void replace_phase(SignInPhase next);
  // The signed-in session, else null.
  const Session* session() const;
};

// The record and its two locks. The refresh lock is taken only to refresh the session,
// and always before the account lock.
class CloudAccount {
 public:
  // Unix seconds now; the refresh margin is measured on it.
  using UtcNow = std::function<std::int64_t()>;

  explicit CloudAccount(UtcNow now = {});
  CloudAccount(const CloudAccount&) = delete;
  CloudAccount& operator=(const CloudAccount&) = delete;

  template <class F>
  decltype(auto) with(F&& f) {
    const std::lock_guard lock(account_lock_);
    return std::forward<F>(f)(state_);
  }
  std::mutex& refresh_lock() { return refresh_lock_; }
  std::int64_t now() const;

 private:
  std::mutex refresh_lock_;
  std::mutex account_lock_;
  CloudAccountState state_;
  UtcNow now_;
};

// The one record of the running program, made on first use.
CloudAccount& process_account();

// The current consent version of the hosted AI notes; any other stored number asks again.
inline constexpr std::uint32_t ai_notes_consent_version = 2;

struct AiNotesStatus {
  bool on = false;
  std::uint32_t consent_version = ai_notes_consent_version;
  bool needs_consent = true;
  bool offer = false;
  bool own_key = false;
  // The hosted notes ledger as of now: this month's notes written, and the last call.
  cloud::cloud_notes::LedgerView usage;
};

// What the pages receive; written with its keys in this order.
struct CloudState {
  bool available = false;
  std::string phase = "signed_out";
  std::optional<std::string> email;
  std::optional<std::string> pending_email;
  bool enabled = false;
  bool standalone_notes = false;
  bool syncing = false;
  std::optional<std::string> last_synced_at;
  std::optional<std::uint64_t> in_cloud;
  std::optional<std::uint64_t> pending;
  std::optional<std::uint64_t> rejected;
  std::optional<UserError> error;
  std::optional<UserError> sync_error;
  cloud_sync::cloud_status::Indicator indicator;
  std::optional<std::string> method;
  std::string web_url;
  AiNotesStatus ai_notes;

  json::Json to_json() const;
};

// The account's state for the pages. With `retry` the stored session is read again
// (after the user allowed the keyring, say) unless a sign-in is in progress. Never
// fails: files that do not read count as absent, a keyring refusal is `error`. Whether
// the notes use the user's own key is read from `settings`.
CloudState cloud_state(CloudAccount& account, bool retry, const desktop_state::Settings& settings);

// A sign-in failure as the user sees it, under "Pellum Cloud", logged at once under
// `step`.
UserError auth_user_error(const cloud::cloud_auth::AuthError& error, std::string_view step);

// The cloud folder of the data directory: settings, sync state, share ledger.
std::filesystem::path cloud_folder();

}  // namespace orvane::desktop_accounts::cloud_account
