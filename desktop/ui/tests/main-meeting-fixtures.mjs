// The meeting document's fixtures, shared by the meeting, actions and follow-up tests:
// one finished meeting with a summary, an action-items section and a transcript, the
// answers that open it, and page helpers (the clipboard, opening by path).
import { openMain } from './main-support.mjs';

export const PATH = '/home/ana/Pellum/meetings/2026-03-02 weekly standup.md';
export const OTHER = '/home/ana/Pellum/meetings/2026-02-27 planning.md';

export const DETAIL = {
  path: PATH,
  title: 'Weekly standup',
  date: '2026-03-02T09:00:00Z',
  duration: '32:10',
  status: 'complete',
  content_type: 'meeting',
  attendees: ['Ana Souza', 'Bruno Lima'],
  speaker_map: [{ speaker_label: 'SPEAKER_0', name: 'Ana', confidence: 'high' }],
  sections: [
    { heading: 'Summary', content: 'We agreed to ship on Friday [0:44].\n\nThe budget stays [9:99] as planned.\n\nA claim nobody made [5:00].' },
    { heading: 'Action Items', content: '- Send the deck to Bruno [1:05]\n- Book the venue' },
    { heading: 'Transcript', content: '[SPEAKER_0 0:40] Então, vamos lançar na sexta.\n[Bruno 1:05] I will send the deck, então.\n[2:00] Coffee later?' },
  ],
  decisions: [],
  action_items: [
    { task: 'Send the deck to Bruno', assignee: 'Ana', due: 'Friday' },
    { task: 'Book the venue', assignee: 'unknown' },
  ],
  edited_sections: [],
  summary_issue: null,
};

export const MEETING_ANSWERS = {
  cmd_get_meeting_detail: { value: DETAIL },
  cmd_pellum_mcp_selection: { value: [] },
  cmd_cloud_meeting_states: { value: {} },
  cmd_post_meeting_state: { error: 'not needed here' },
  cmd_draft_save: { value: null },
};

// Copies land in `window.__copied`; globals of other regions a test needs stand in.
export const clipboardStub = async (page) => {
  await page.addInitScript(() => {
    window.__copied = [];
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: async (t) => void window.__copied.push(t) },
      configurable: true,
    });
  });
};

export async function openWith(answers = {}, { setup = async () => {}, ...options } = {}) {
  const opened = await openMain({ ...MEETING_ANSWERS, ...answers }, {
    ...options,
    setup: async (page) => {
      await clipboardStub(page);
      await setup(page);
    },
  });
  return opened;
}

// Opens a meeting the way a list row does and waits for its title.
export async function openMeetingPage(page, path = PATH, options = {}) {
  await page.evaluate(([p, o]) => openMeeting(p, o), [path, options]);
  await page.waitForFunction(() => !document.getElementById('meeting-doc').hidden);
}

export const copied = (page) => page.evaluate(() => window.__copied);
// The toast's parts (its message, then each button) joined with " | ", whatever its layout.
export const toast = (page) =>
  page.evaluate(() => {
    const box = document.getElementById('notice');
    return box.hidden ? '' : [...box.children].map((c) => c.textContent.trim()).join(' | ');
  });
