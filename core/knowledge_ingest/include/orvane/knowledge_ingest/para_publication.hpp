// The PARA exchange with its publication checked against live provenance: the items
// about to be public are authorized after the fixed slot is filled and before anything
// public changes, and a refusal takes back only what cannot be proven.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/para_recyclable.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge_ingest/para_authorization.hpp"

namespace orvane::knowledge_ingest {

// The check the exchange asks: the context's items, and for a refusal the previous
// generation's items alone, without a publication.
knowledge::ParaPublicationCheck para_publication_check(const ParaAuthorizationContext& context);

// Replaces (both members) or removes (neither) the inspected person; with a context the
// successor is authorized first. A refused successor leaves the old generation public
// when its own items still pass ("the refusal" is returned); otherwise the person is
// retracted ("PARA successor authorization failed (…); the prior generation was
// retracted into fixed zero tombstones").
std::expected<void, knowledge::KnowledgeError> exchange_recyclable_generation(
    const std::filesystem::path& person, const std::filesystem::path& private_namespace,
    const knowledge::ParaPersonInspection& inspection, const std::optional<std::string>& items,
    const std::optional<std::string>& summary, const std::optional<ParaAuthorizationContext>& context);

// Publishes a person whose directory does not exist; a refusal publishes nothing.
std::expected<void, knowledge::KnowledgeError> recreate_recyclable_generation(
    const std::filesystem::path& person, const std::filesystem::path& private_namespace, std::string items,
    std::string summary, const ParaAuthorizationContext& context);

// The person's generation after a retraction: the kept items, authorized against the
// current provenance without a publication, published as its successor.
std::expected<void, knowledge::KnowledgeError> retract_into_fixed_tombstones(
    const std::filesystem::path& person, const std::filesystem::path& private_namespace,
    const knowledge::ParaPersonInspection& inspection, std::string items, std::string summary,
    const config::Config& config, std::vector<nlohmann::json> kept);

// The configured PARA people scope, its private namespace prepared and every
// interrupted transaction in it recovered (recovered items authorized against the live
// meetings): no person is rewritten over an interrupted earlier rewrite. An interrupted
// rewrite keeps the generation it left public, for the caller to redo.
std::expected<knowledge::ParaPeopleScope, knowledge::KnowledgeError> recovered_para_scope(const config::Config& config);

}  // namespace orvane::knowledge_ingest
