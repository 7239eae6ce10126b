// What kind of note a recording becomes, and the consent basis recorded for a meeting:
// enumerations of the meeting note that the job record carries too. Written forms are
// indexed by enumerator, in the order readers list them as expected.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::note::markdown {

enum class ContentType : std::uint8_t { Meeting, Memo, Dictation, Note };

enum class ConsentBasis : std::uint8_t { VerbalAllParties, NoticeInInvite, RecordedDisclosed, Na, Unattested };

inline constexpr std::array<std::string_view, 4> content_type_forms = {"meeting", "memo", "dictation", "note"};
inline constexpr std::array<std::string_view, 5> consent_basis_forms = {
    "verbal_all_parties", "notice_in_invite", "recorded_disclosed", "na", "unattested"};

constexpr std::string_view written_form(ContentType v) { return content_type_forms[static_cast<std::size_t>(v)]; }
constexpr std::string_view written_form(ConsentBasis v) { return consent_basis_forms[static_cast<std::size_t>(v)]; }

}  // namespace orvane::note::markdown
