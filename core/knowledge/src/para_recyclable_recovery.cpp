// Recovery of one interrupted recyclable transaction: the target's public directory P,
// its fixed slot S and parked name K are classified by proofs and tombstone checks,
// then driven either back to the transaction's baseline (the active record retired)
// or to a finished layout (completed). A generation is only ever completed as public
// when its items are still authorized; otherwise the person is removed and the
// transaction completes as a deletion.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "para_exchange.hpp"
#include "para_lifecycle.hpp"
#include "para_recovery.hpp"
#include "para_recovery_checks.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

using Step = std::expected<void, KnowledgeError>;

bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || a.lexically_normal() == b.lexically_normal();
}

bool absent(const fs::path& path) { return ensure_destination_absent(path).has_value(); }

// Wraps a step's failure in the text that names it, for the revocation sequence.
Step named(Step step, std::string_view format) {
  if (!step) return knowledge_error(fmt::format(fmt::runtime(format), step.error().message));
  return step;
}

struct Observed {
  bool p_absent = false, p_tomb = false, s_tomb = false, k_tomb = false;
  bool p_old = false, s_old = false, p_new = false, s_new = false;
  bool s_half_old = false, s_half_new = false;
};

class RecyclableRecovery {
 public:
  RecyclableRecovery(const fs::path& people, const fs::path& space, const ParaRecoveryContext& context,
                     OpenParaJournal& active, fs::path person, fs::path slot, fs::path parked)
      : people_(people), space_(space), context_(context), m_(active), p_(std::move(person)),
        s_(std::move(slot)), k_(std::move(parked)) {}

  Step run() {
    observe();
    pfs::seam::reach("knowledge.recovery_observed");
    if (auto r = finish_parking(); !r) return r;
    if (!m().intended) return deletion();
    return publication();
  }

 private:
  const ParaTransactionManifest& m() const { return m_.record; }
  const ParaGenerationProof& old() const { return m().old; }
  const ParaGenerationProof& intended() const { return *m().intended; }

  void observe() {
    o_.p_absent = absent(p_);
    o_.p_tomb = is_zero_tombstone(p_);
    o_.s_tomb = is_zero_tombstone(s_);
    o_.k_tomb = is_zero_tombstone(k_);
    o_.p_old = matches_generation_proof(p_, old());
    o_.s_old = matches_generation_proof(s_, old());
    o_.s_half_old = slot_partially_scrubbed(s_, old());
    if (m().intended) {
      o_.p_new = matches_generation_proof(p_, intended());
      o_.s_new = matches_generation_proof(s_, intended());
      o_.s_half_new = slot_partially_scrubbed(s_, intended());
    }
  }

  // The items of the directory at `path`, proved as `generation`, may still be
  // published; any refusal is a plain no.
  bool authorized(const fs::path& path, const ParaGenerationProof& generation) const {
    auto inspection = verify_generation_proof(path, generation);
    return inspection && context_.authorize_items && context_.authorize_items(inspection->items.bytes).has_value();
  }
  // The generation the transaction left public stays when a rewrite follows recovery.
  bool kept(const fs::path& path, const ParaGenerationProof& generation) const {
    return context_.rewrite_follows || authorized(path, generation);
  }

  Step exchange() { return exchange_target_with_slot(people_, p_, space_, s_); }
  Step scrub(const ParaGenerationProof& generation) { return enter_fixed_slot(s_, generation); }
  Step scrub_refill() { return reset_slot_from_journal(s_, m()); }
  Step park() { return park_public_tombstone(p_, k_); }
  Step park_generation(const ParaGenerationProof& generation) { return park_public_generation(p_, k_, generation); }
  Step retire() { return retire_active_journal(m_, space_); }
  Step complete() { return complete_recyclable_transaction(m_, people_, space_, false); }
  Step complete_as_deletion() { return complete_recyclable_transaction(m_, people_, space_, true); }
  Step matches_now(const fs::path& path, const ParaGenerationProof& generation) const {
    auto verified = verify_generation_proof(path, generation);
    if (!verified) return std::unexpected(verified.error());
    return {};
  }
  static Step is_absent(const fs::path& path) {
    if (auto r = ensure_destination_absent(path); !r) return knowledge_error(r.error());
    return {};
  }

  // Each step in order; the first failure ends the sequence.
  template <class... Steps>
  static Step in_order(Steps&&... steps) {
    Step result;
    ((result = result ? steps() : result), ...);
    return result;
  }

  // The slot is a tombstone and the public generation is revoked: it is moved to the
  // parked name, emptied there, and the person recorded removed.
  Step remove_person(const ParaGenerationProof& public_generation) {
    return in_order([&] { return park_generation(public_generation); }, [&] { return complete_as_deletion(); });
  }

  // A removal cut off after its one rename: the person is gone and its generation is
  // whole or half emptied at the parked name. It is emptied there, so what follows sees
  // the removal's parked tombstone. (Removals before this one swapped a tombstone into
  // public view first; their layouts are finished below as they always were.)
  Step finish_parking() {
    if (!o_.p_absent || o_.k_tomb) return {};
    for (const ParaGenerationProof* generation : {&old(), m().intended ? &intended() : nullptr}) {
      if (generation == nullptr) continue;
      if (!matches_generation_proof(k_, *generation) && !slot_partially_scrubbed(k_, *generation)) continue;
      if (auto r = empty_parked_generation(k_, *generation); !r) return r;
      observe();
      return {};
    }
    return {};
  }

  Step deletion() {
    if (o_.p_absent && o_.k_tomb && o_.s_tomb) return complete();
    if (o_.s_tomb && o_.p_old) {
      if (auto r = park_generation(old()); !r) return r;
    }
    if (slot_partially_scrubbed(s_, old())) {
      if (auto r = scrub(old()); !r) return r;
    }
    if (matches_generation_proof(s_, old())) {
      if (auto r = scrub(old()); !r) return r;
    }
    if (o_.p_tomb || is_zero_tombstone(p_)) {
      if (auto r = park(); !r) return r;
    }
    if (absent(p_) && is_zero_tombstone(s_) && is_zero_tombstone(k_)) return complete();
    return knowledge_error("PARA recyclable deletion recovery did not reach its fixed terminal state");
  }

  Step publication() {
    auto revoked = finish_revoked_deletion();
    if (!revoked) return std::unexpected(revoked.error());
    if (*revoked) return {};
    if (m().baseline_deleted) return recreation();
    if (o_.p_tomb && o_.s_half_new) {
      return in_order([&] { return scrub(intended()); }, [&] { return park(); },
                      [&] { return complete_as_deletion(); });
    }
    if (o_.p_old && o_.s_half_new) {
      if (auto r = scrub(intended()); !r) return r;
      if (auto r = matches_now(p_, old()); !r) return r;
      if (kept(p_, old())) return retire();
      return remove_person(old());
    }
    // A removal of the old generation cut off after its exchange leaves it whole in
    // the slot behind a public tombstone; it is finished like a half-scrubbed one.
    if (o_.p_tomb && (o_.s_half_old || o_.s_old)) {
      return in_order([&] { return scrub(old()); }, [&] { return park(); }, [&] { return complete_as_deletion(); });
    }
    if (!o_.p_old || o_.p_new) return after_exchange();
    if (!o_.s_new && !o_.s_tomb) {
      if (auto r = named(scrub_refill(), "failed to scrub the partially refilled PARA slot: {}"); !r) return r;
      if (auto r = matches_now(p_, old()); !r) return r;
      if (kept(p_, old())) return retire();
      return in_order(
          [&] { return named(park_generation(old()), "failed to park the revoked PARA generation: {}"); },
          [&] { return named(complete_as_deletion(), "failed to finish the revoked PARA transaction: {}"); });
    }
    return before_exchange();
  }

  // A public tombstone, or an absent person with a parked tombstone: the removal of a
  // revoked generation was under way, and is finished.
  std::expected<bool, KnowledgeError> finish_revoked_deletion() {
    if (o_.p_tomb) {
      if (o_.s_new || o_.s_half_new) {
        if (auto r = scrub(intended()); !r) return std::unexpected(r.error());
      } else if (!o_.s_tomb) {
        return false;
      }
      auto done = in_order([&] { return park(); }, [&] { return is_absent(p_); },
                           [&] { return validate_zero_tombstone(s_); }, [&] { return validate_zero_tombstone(k_); },
                           [&] { return complete_as_deletion(); });
      if (!done) return std::unexpected(done.error());
      return true;
    }
    if (o_.p_absent && o_.k_tomb) {
      if (!is_zero_tombstone(s_)) return false;
      if (auto r = complete_as_deletion(); !r) return std::unexpected(r.error());
      return true;
    }
    return false;
  }

  // A deleted person being recreated: the successor is claimed from the slot into the
  // public name, the parked tombstone (or a new one) takes the slot's place.
  Step recreation() {
    if (o_.p_absent) {
      if (!o_.s_new && !o_.s_tomb) return in_order([&] { return scrub_refill(); }, [&] { return retire(); });
      if (!o_.s_new && absent(k_)) {
        // Nothing was claimed yet and nothing parked: this is the deleted baseline.
        return retire();
      }
      if (o_.s_new) {
        if (!authorized(s_, intended()))
          return in_order([&] { return scrub(intended()); }, [&] { return retire(); });
        auto successor = verify_generation_proof(s_, intended());
        if (!successor) return std::unexpected(successor.error());
        auto claimed = claim_generation(s_, p_, successor->directory.get());
        if (!claimed) return std::unexpected(claimed.error());
        if (*claimed == GenerationClaim::NotClaimed)
          return knowledge_error("recreated PARA successor changed before publication");
        pfs::seam::reach("knowledge.recovery_successor_claimed");
      }
    }
    if (!matches_generation_proof(p_, intended()))
      return knowledge_error("PARA recreation journal did not match any safe fixed-slot layout");
    if (absent(s_) && is_zero_tombstone(k_)) {
      auto parked = verify_zero_tombstone(k_);
      if (!parked) return std::unexpected(parked.error());
      auto claimed = claim_generation(k_, s_, parked->get());
      if (!claimed) return std::unexpected(claimed.error());
      if (*claimed == GenerationClaim::NotClaimed)
        return knowledge_error("parked PARA tombstone changed during crash recovery");
    } else if (auto r = complete_partial_tombstone(s_); !r) {
      return r;
    }
    auto settled = in_order([&] { return validate_zero_tombstone(s_); }, [&] { return is_absent(k_); },
                            [&] { return matches_now(p_, intended()); });
    if (!settled) return settled;
    if (authorized(p_, intended())) return complete();
    return remove_person(intended());
  }

  // The public directory is not the old generation, or is the new one.
  Step after_exchange() {
    if (!o_.p_new) return before_exchange();
    if (o_.s_half_old) {
      if (kept(p_, intended())) return in_order([&] { return scrub(old()); }, [&] { return complete(); });
      if (auto r = scrub(old()); !r) return r;
      return remove_person(intended());
    }
    if (o_.s_tomb) {
      if (kept(p_, intended())) return complete();
      return remove_person(intended());
    }
    if (!o_.s_old) return before_exchange();
    if (kept(p_, intended())) return in_order([&] { return scrub(old()); }, [&] { return complete(); });
    auto back = in_order([&] { return exchange(); }, [&] { return matches_now(p_, old()); },
                         [&] { return matches_now(s_, intended()); }, [&] { return scrub(intended()); });
    if (!back) return back;
    return before_exchange();
  }

  // Old public, successor in the slot, as first observed; anything else is removed.
  Step before_exchange() {
    if (o_.p_old && o_.s_new) {
      if (authorized(s_, intended()))
        return in_order([&] { return exchange(); }, [&] { return scrub(old()); }, [&] { return complete(); });
      if (auto r = scrub(intended()); !r) return r;
    }
    return roll_back_or_remove();
  }

  // A refused successor never takes the old generation with it: once the slot is a
  // tombstone again (as first seen, or scrubbed just now) and the old items still pass,
  // the transaction is undone. Only an old generation that no longer passes is removed.
  Step roll_back_or_remove() {
    if (is_zero_tombstone(s_) && matches_generation_proof(p_, old()) && authorized(p_, old())) return retire();
    if (!is_zero_tombstone(s_))
      return knowledge_error("PARA revoked recyclable slot could not be reduced to a tombstone");
    if (matches_generation_proof(p_, old())) {
      if (auto r = park_generation(old()); !r) return r;
    }
    if (is_zero_tombstone(p_)) {
      if (auto r = park(); !r) return r;
    }
    if (!absent(p_)) return knowledge_error("revoked recyclable PARA generation remained public");
    return complete_as_deletion();
  }

  const fs::path& people_;
  const fs::path& space_;
  const ParaRecoveryContext& context_;
  OpenParaJournal& m_;
  fs::path p_, s_, k_;
  Observed o_;
};

bool valid_active_record(const ParaTransactionManifest& m, const fs::path& journal, const fs::path& space) {
  if (!plain_component(m.target_name) || !plain_component(m.capture_name) || m.capture_name.size() <= 23 ||
      !m.capture_name.starts_with(slot_name_prefix))
    return false;
  if (m.stage_name && *m.stage_name != m.capture_name) return false;
  auto names = recyclable_names(space, m.target_name);
  return names && (same_path(journal, names->journal_a) || same_path(journal, names->journal_b));
}

}  // namespace

std::expected<bool, KnowledgeError> baseline_still_holds(const fs::path& people_directory,
                                                         const fs::path& private_namespace,
                                                         const OpenParaJournal& active) {
  const ParaTransactionManifest& m = active.record;
  if (m.journal_state != JournalState::Active || !m.prior_sequence) return false;
  auto names = recyclable_names(private_namespace, m.target_name);
  if (!names) return false;
  std::optional<fs::path> other;
  if (same_path(active.path, names->journal_a)) other = names->journal_b;
  else if (same_path(active.path, names->journal_b)) other = names->journal_a;
  if (!other) return false;
  auto read = read_recyclable_journal(*other);
  if (!read) return std::unexpected(read.error());
  if (read->kind != RecyclableJournalRead::Kind::Record || !read->record) return false;
  const ParaTransactionManifest& r = *read->record;
  if (r.schema != 2 || r.target_name != m.target_name || r.capture_name != m.capture_name ||
      r.sequence != *m.prior_sequence || !is_terminal(r))
    return false;
  // A layout that no longer is the receipt's means the transaction moved something:
  // the observations decide what, so none of these checks is an error here.
  if (!check_terminal_receipt(people_directory, private_namespace, r)) return false;
  const fs::path person = pfs::join_name(people_directory, m.target_name);
  const fs::path slot = pfs::join_name(private_namespace, m.capture_name);
  if (m.baseline_deleted) return absent(person) && verify_slot_against_journal(slot, m).has_value();
  const ParaGenerationProof* described = nullptr;
  if (r.journal_state == JournalState::Baseline) described = &r.old;
  else if (r.intended) described = &*r.intended;
  if (described == nullptr || *described != m.old || !matches_generation_proof(person, m.old)) return false;
  return verify_slot_against_journal(slot, m).has_value();
}

std::expected<void, KnowledgeError> recover_recyclable_transaction(const fs::path& people_directory,
                                                                   const fs::path& private_namespace,
                                                                   const ParaRecoveryContext& context,
                                                                   OpenParaJournal& active) {
  const ParaTransactionManifest& m = active.record;
  if (!valid_active_record(m, active.path, private_namespace))
    return knowledge_error("PARA recyclable transaction manifest is invalid");
  const fs::path person = pfs::join_name(people_directory, m.target_name);
  auto slots = recyclable_slot_paths(private_namespace, person);
  if (!slots) return std::unexpected(slots.error());
  if (!same_path(slots->slot, pfs::join_name(private_namespace, m.capture_name)))
    return knowledge_error("PARA recyclable transaction selected the wrong fixed slot");

  auto unchanged = baseline_still_holds(people_directory, private_namespace, active);
  if (!unchanged) return std::unexpected(unchanged.error());
  if (*unchanged) return retire_active_journal(active, private_namespace);
  return RecyclableRecovery(people_directory, private_namespace, context, active, person, slots->slot,
                            slots->parked)
      .run();
}

}  // namespace orvane::knowledge
