// The account record, its phases and the state the pages read.
#include "orvane/desktop_accounts/cloud_account_state.hpp"

#include <chrono>

#include "orvane/base/paths.hpp"
#include "orvane/cloud/endpoint.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/cloud/sync_state.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/cloud_account.hpp"
#include "orvane/summarize/notes_route.hpp"

namespace orvane::desktop_accounts::cloud_account {
namespace {

namespace cs = cloud_sync::cloud_status;
using cloud::cloud_auth::AuthError;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

json::Json optional_text(const std::optional<std::string>& text) {
  return text ? json::Json(*text) : json::Json(nullptr);
}

json::Json optional_count(const std::optional<std::uint64_t>& count) {
  return count ? json::Json(*count) : json::Json(nullptr);
}

json::Json optional_error(const std::optional<UserError>& error) {
  if (!error) return nullptr;
  json::Json out;
  to_json(out, *error);
  return out;
}

// `kind` first; a pass that is running without a known count says so with null.
json::Json indicator_json(const cs::Indicator& indicator) {
  const nlohmann::json plain = indicator.to_json();
  json::Json out;
  out["kind"] = plain["kind"];
  for (const auto& [key, value] : plain.items())
    if (key != "kind") out[key] = value;
  if (indicator.kind == cs::Indicator::Syncing && !indicator.notes) out["notes"] = nullptr;
  return out;
}

cs::SignIn sign_in_class(const SignInPhase& phase) {
  if (std::holds_alternative<phase::SignedIn>(phase)) return cs::SignIn::SignedIn;
  if (attempt_of(phase) != nullptr) return cs::SignIn::SigningIn;
  return cs::SignIn::SignedOut;
}

bool own_key(const desktop_state::Settings& settings) {
  const config::Config config = settings.load();
  return summarize::cloud_notes::uses_own_key(config.summarization);
}

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string_view phase_name(const SignInPhase& phase) {
  return std::visit(Overload{[](const phase::SigningIn&) { return std::string_view("signing_in"); },
                             [](const phase::EmailSent&) { return std::string_view("email_sent"); },
                             [](const phase::SignedIn&) { return std::string_view("signed_in"); },
                             [](const auto&) { return std::string_view("signed_out"); }},
                    phase);
}

const AttemptToken* attempt_of(const SignInPhase& phase) {
  if (const auto* signing = std::get_if<phase::SigningIn>(&phase)) return &signing->token;
  if (const auto* sent = std::get_if<phase::EmailSent>(&phase)) return &sent->token;
  return nullptr;
}

void CloudAccountState::clear_sync_progress() {
  activity.apply(cs::sync_event::Reset{});
  last_report.reset();
  sync_error.reset();
}

void CloudAccountState::replace_phase(SignInPhase next) {
  phase = std::move(next);
  ++generation;
  clear_sync_progress();
}

const Session* CloudAccountState::session() const {
  const auto* signed_in = std::get_if<phase::SignedIn>(&phase);
  return signed_in != nullptr ? &signed_in->session : nullptr;
}

CloudAccount::CloudAccount(UtcNow now) : now_(now ? std::move(now) : UtcNow(system_now)) {}

std::int64_t CloudAccount::now() const { return now_(); }

CloudAccount& process_account() {
  static CloudAccount account;
  return account;
}

std::filesystem::path cloud_folder() { return base::data_dir() / "cloud"; }

json::Json CloudState::to_json() const {
  json::Json out;
  out["available"] = available;
  out["phase"] = phase;
  out["email"] = optional_text(email);
  out["pending_email"] = optional_text(pending_email);
  out["enabled"] = enabled;
  out["standalone_notes"] = standalone_notes;
  out["syncing"] = syncing;
  out["last_synced_at"] = optional_text(last_synced_at);
  out["in_cloud"] = optional_count(in_cloud);
  out["pending"] = optional_count(pending);
  out["rejected"] = optional_count(rejected);
  out["error"] = optional_error(error);
  out["sync_error"] = optional_error(sync_error);
  out["indicator"] = indicator_json(indicator);
  out["method"] = optional_text(method);
  out["web_url"] = web_url;
  json::Json last = nullptr;
  if (const auto& run = ai_notes.usage.last)
    last = {{"wrote", run->wrote}, {"code", optional_text(run->code)}, {"at", run->at}};
  out["ai_notes"] = {{"on", ai_notes.on},
                     {"consent_version", ai_notes.consent_version},
                     {"needs_consent", ai_notes.needs_consent},
                     {"offer", ai_notes.offer},
                     {"own_key", ai_notes.own_key},
                     {"usage", {{"written_this_month", ai_notes.usage.written}, {"last", std::move(last)}}}};
  return out;
}

CloudState cloud_state(CloudAccount& account, bool retry, const desktop_state::Settings& program_settings) {
  const auto endpoint = cloud::cloud_sync::Endpoint::configured();
  const auto folder = cloud_folder();
  const auto settings = cloud::cloud_sync::load_settings(folder);
  const bool uses_own_key = own_key(program_settings);
  const auto usage = cloud::cloud_notes::load_ledger(folder).view(
      base::timefmt::Clock::time_point(std::chrono::seconds(account.now())));

  return account.with([&](CloudAccountState& record) {
    if (!endpoint) {
      // Without a service nobody can be signed in; the last failure stays readable.
      record.replace_phase(phase::SignedOut{});
    } else {
      load_stored_session(record, retry);
    }

    CloudState out;
    out.available = endpoint.has_value();
    out.phase = std::string(phase_name(record.phase));
    std::optional<std::string> state_last_synced_at;
    if (const Session* session = record.session()) {
      out.email = session->user.email;
      out.method = session->user.provider;
      if (const auto state = cloud::cloud_sync::load_state(folder)) {
        state_last_synced_at = state->last_synced_at;
        if (!record.last_report) {
          std::uint64_t synced = 0;
          for (const auto& [id, entry] : state->entries)
            if (entry.status.kind == cloud::cloud_sync::EntryStatus::Synced) ++synced;
          out.in_cloud = synced;
        }
      }
    } else if (const auto* sent = std::get_if<phase::EmailSent>(&record.phase)) {
      out.pending_email = sent->email;
    }
    const bool signed_in = record.session() != nullptr;
    out.enabled = settings.enabled && signed_in;
    out.standalone_notes = settings.standalone_notes;
    out.syncing = record.activity.syncing;
    out.last_synced_at = state_last_synced_at;
    out.indicator = cs::indicator(endpoint.has_value(), sign_in_class(record.phase), settings.enabled, record.activity,
                                  state_last_synced_at);
    out.web_url = cloud::cloud_sync::web_base();
    if (record.last_report) {
      out.pending = record.last_report->pending;
      if (record.last_report->rejected != 0) out.rejected = record.last_report->rejected;
      out.in_cloud = record.last_report->synced;
    }
    out.error = record.error;
    out.sync_error = record.sync_error;

    const bool consented = settings.ai_notes_consent == ai_notes_consent_version;
    out.ai_notes.on = signed_in && settings.ai_notes && consented;
    out.ai_notes.needs_consent = !consented;
    out.ai_notes.offer = signed_in && !out.ai_notes.on && !settings.ai_notes_offered;
    out.ai_notes.own_key = uses_own_key;
    out.ai_notes.usage = usage;
    return out;
  });
}

UserError auth_user_error(const AuthError& error, std::string_view step) {
  // The detail is the kind's name, or the text the kind carries.
  struct Mapped {
    std::string_view code;
    std::string detail;
  };
  const Mapped mapped = std::visit(
      Overload{[](const AuthError::Offline& e) { return Mapped{"network.offline", e.message}; },
               [](const AuthError::Canceled&) { return Mapped{"cloud.sign_in_canceled", "Canceled"}; },
               [](const AuthError::Expired&) { return Mapped{"cloud.link_expired", "Expired"}; },
               [](const AuthError::EmailInvalid&) { return Mapped{"cloud.email_invalid", "EmailInvalid"}; },
               [](const AuthError::RateLimited&) { return Mapped{"cloud.rate_limited", "RateLimited"}; },
               [](const AuthError::SessionEnded&) { return Mapped{"cloud.session_expired", "SessionEnded"}; },
               [](const AuthError::Failed& e) { return Mapped{"cloud.sign_in_failed", e.message}; }},
      error.value);
  UserError out = UserError::make(mapped.code, cloud_provider_name, mapped.detail);
  out.log(std::string(step));
  return out;
}

}  // namespace orvane::desktop_accounts::cloud_account
