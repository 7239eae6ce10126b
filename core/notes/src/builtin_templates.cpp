#include "builtin_templates.hpp"

#include <array>

namespace orvane::notes::templates {
namespace {

constexpr std::string_view meeting = R"(---
name: Meeting
slug: meeting
version: 1.0.0
description: Generic meeting summary. Used as the default fallback when no other template matches.
keywords: [meeting, default, generic]
extends_base: true
---
# Meeting

The default format, without sections: the notes group key points under topics drawn
from the discussion, followed by Decisions, Action Items and Open Questions when there
are any.

It is the format used when no template is passed. A template can list its own sections
(see `customer-call.md` for an example).
)";

constexpr std::string_view standup = R"(---
name: Engineering Standup
slug: standup
version: 1.0.0
description: Engineering standup summary focused on yesterday, today, and blockers.
keywords: [standup, daily, engineering, scrum]
extends_base: true
language: en
additional_instructions: |
  Be concise. Blockers are the priority section. When summarizing ACTION ITEMS,
  prefer the engineering team's owners and call out cross-team dependencies
  explicitly so handoffs do not get buried in DECISIONS.
---
# Engineering Standup

This template only shapes the prompt. Later versions may add calendar keywords for
automatic selection, a structured extraction of yesterday, today and blockers, and a
digest step after recording; until then the loader refuses those fields, as it refuses
every key it does not know.
)";

constexpr std::string_view one_on_one = R"(---
name: 1-on-1
slug: 1-on-1
version: 2.0.0
description: Manager and direct-report 1-on-1 summary. Surfaces follow-ups, growth topics, and feedback exchanges.
keywords: [1-on-1, one-on-one, manager, report, coaching]
extends_base: true
additional_instructions: |
  Treat this as a recurring 1-on-1. Put every task or promise in ACTION
  ITEMS with its owner when it was named; both people should appear when
  each one committed to something. Keep the tone professional but personal
  and do not editorialize. If the conversation refers to something promised
  in an earlier 1-on-1, say whether it was done or is still open.
sections:
  - title: Updates
    titles: { es: Novedades, pt: Novidades, fr: Nouvelles }
    instruction: "What each person brought: progress, wins and what is in the way."
  - title: Feedback
    titles: { es: Feedback, pt: Feedback, fr: Retours }
    instruction: Feedback given in either direction, in the words used, and who gave it.
  - title: Growth
    titles: { es: Crecimiento, pt: Crescimento, fr: "Évolution" }
    instruction: Career, skills, goals or morale, only when it was discussed.
---
# 1-on-1

Three sections: the updates each person brought, feedback in either direction, and
growth (career, skills, goals, morale) when it came up. Calendar keywords for automatic
selection may come later.
)";

constexpr std::string_view customer_call = R"(---
name: Customer call
slug: customer-call
version: 2.0.0
description: Call with a customer or prospect. Surfaces their goals, the terms discussed, the risks, and next steps on both sides.
keywords: [customer, client, prospect, sales, discovery, call]
extends_base: true
additional_instructions: |
  Treat this as a call with a customer or prospect. Keep the customer's
  problem in their own terms, and the budget, timeline, decision makers or
  alternatives they mentioned. Next steps for both sides go in ACTION ITEMS,
  with the owner only when it was said. Do not add sales advice, scores or
  sentiment.
sections:
  - title: Goals
    titles: { es: Metas, pt: Objetivos, fr: Objectifs }
    format: list
    instruction: What the customer wants to achieve and the problem behind it, as they described it.
  - title: Terms
    titles: { es: "Términos", pt: Termos, fr: Conditions }
    format: table
    columns: [Term, What was said, Status]
    instruction: Commercial terms that came up (price, volume, contract length, payment, timeline, scope), each as said, and whether it was agreed or only proposed.
  - title: Risks
    titles: { es: Riesgos, pt: Riscos, fr: Risques }
    format: list
    instruction: Objections, concerns, competitors, blockers or anything that could stop the deal, and who raised it.
---
# Customer call

Goals, terms (a table of each term, what was said and whether it was agreed) and
risks. A section the call never touched is left out. With no language set, the notes
follow the meeting's language and use the translated headings when there is one.
)";

constexpr std::string_view voice_memo = R"(---
name: Voice Memo
slug: voice-memo
version: 1.0.0
description: Single-speaker brain dump. Captures ideas, intent, and follow-ups without imposing a meeting structure.
keywords: [voice-memo, memo, brain-dump, single-speaker, capture]
extends_base: true
language: en
additional_instructions: |
  Treat this as a single-speaker brain dump, not a meeting. The PARTICIPANTS
  section will usually be empty or contain only the recorder; do not invent
  participants. Lean toward KEY POINTS and ACTION ITEMS that capture
  intent. DECISIONS and OPEN QUESTIONS may be empty for short memos and
  that is fine.
---
# Voice Memo

For solo recordings, recorded directly or picked up by the folder watcher. It keeps the
summarizer from inventing participants. Automatic selection from transcript keywords and
a structured extraction of intent, next actions and open loops may come later.
)";

constexpr std::string_view interview = R"(---
name: Interview
slug: interview
version: 1.0.0
description: Job or research interview. Captures the candidate's background, evidence for each topic, concerns, and what happens next.
keywords: [interview, candidate, hiring, research, user-interview]
extends_base: true
additional_instructions: |
  Treat this as an interview. Report what the person interviewed said and
  the evidence they gave (examples, numbers, situations), attributed to them.
  Do not score, rank or recommend, and do not judge personality: note what
  was said, not what you think of it.
sections:
  - title: Background
    titles: { es: Trayectoria, pt: "Trajetória", fr: Parcours }
    format: paragraph
    instruction: Who the person is and the experience they described, briefly.
  - title: What we learned
    titles: { es: "Lo que contó", pt: "O que contou", fr: "Ce qu'on a appris" }
    format: list
    instruction: The questions or themes covered and what the person answered, with the concrete examples they gave.
  - title: Concerns
    titles: { es: Dudas, pt: "Dúvidas", fr: "Réserves" }
    format: list
    instruction: Gaps, doubts or open points raised by either side, as said.
---
# Interview

Background, what was learned and the concerns raised. The notes never score the person.
)";

constexpr std::array<BuiltinTemplate, 6> all = {{
    {"meeting", meeting},
    {"standup", standup},
    {"1-on-1", one_on_one},
    {"customer-call", customer_call},
    {"voice-memo", voice_memo},
    {"interview", interview},
}};

}  // namespace

std::span<const BuiltinTemplate> builtin_templates() { return all; }

}  // namespace orvane::notes::templates
