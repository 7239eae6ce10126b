// Follow up after a meeting (`PellumPostMeeting`): the "Follow up" group at the end of a
// meeting's notes, its three dialogs (a follow-up email draft, sending action items,
// sharing the summary) and the "Not verified" pills on action items the transcript does
// not back. The application builds every text; this script only shows it, and nothing
// leaves the computer until a confirm button is pressed. An unverified item is never
// sent, copied as a list line or added anywhere.
import { regionCall, regionHas } from './bridge.js';
import { copyText } from './clipboard.js';

export const PellumPostMeeting = (function (root) {
  const DESTINATIONS = [
    ['reminders', 'Reminders'],
    ['vorlix', 'Vorlix'],
    ['copy_list', 'Copy as list'],
  ];

  const el = (tag, className, text) => {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const button = (label, className = 'btn') => {
    const b = el('button', className, label);
    b.type = 'button';
    return b;
  };
  const words = (text) =>
    String(text == null ? '' : text)
      .toLowerCase()
      .normalize('NFD')
      .replace(/[\u0300-\u036f]/g, '')
      .replace(/[^\p{L}\p{N}]+/gu, ' ')
      .trim();
  // The page's shell provides the toast, the error presentation and the other views; a
  // page without them (the gallery) only shows the group.
  const call = regionCall;
  const notice = (...args) => (regionHas('PellumNotice') ? regionCall('PellumNotice', ...args) : undefined);
  const list = (value) => (Array.isArray(value) ? value : []);

  // ----- marking unverified items -----

  // Puts "Not verified" beside each list item of `lists` whose words equal an unverified
  // item's task or start with it followed by more; earlier marks are removed first.
  function markUnverified(lists, items) {
    const tasks = list(items)
      .filter((item) => item && item.verified === false)
      .map((item) => words(item.task))
      .filter(Boolean);
    for (const host of lists || []) {
      if (!host) continue;
      for (const old of host.querySelectorAll('.pm-unverified')) old.remove();
      if (!tasks.length) continue;
      for (const li of host.querySelectorAll('li')) {
        const line = li.querySelector(':scope > .nd-line') || li;
        const own = [...line.childNodes].filter((n) => !(n.nodeType === 1 && (n.matches('ul, ol, .nd-chip, .nd-end')))).map((n) => n.textContent).join('');
        const said = words(own);
        if (!said || !tasks.some((t) => said === t || said.startsWith(`${t} `))) continue;
        const pill = el('span', 'nd-chip pm-unverified', 'Not verified');
        pill.title = 'Not verified in the transcript, so it can’t be sent.';
        const end = line.querySelector(':scope > .nd-end');
        if (end) end.before(pill);
        else line.append(pill);
      }
    }
  }

  // ----- the chat-formatted summary -----

  const unescape = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');

  // One line of the chat service's text format: runs between single asterisks bold, the
  // three escapes shown as their characters; a line that is all bold is a heading.
  function chatLine(line) {
    const text = String(line == null ? '' : line);
    const heading = /^\*[^*]+\*$/.test(text.trim());
    const out = el(heading ? 'p' : 'p', heading ? 'pm-chat-heading' : 'pm-chat-line');
    const parts = text.split(/(\*[^*\n]+\*)/);
    for (const part of parts) {
      if (!part) continue;
      if (/^\*[^*\n]+\*$/.test(part)) out.append(el('strong', '', unescape(part.slice(1, -1))));
      else out.append(document.createTextNode(unescape(part)));
    }
    out.setAttribute('data-i18n-skip', '');
    return out;
  }

  // ----- copying -----

  async function copy(text) {
    try {
      await copyText(text);
      notice('Copied · Paste with Ctrl+V');
      return true;
    } catch (_) {
      notice('Couldn’t copy. Select the text and copy it with Ctrl+C.', 'error');
      return false;
    }
  }

  // ----- dialogs -----

  function dialog(title, id) {
    const box = el('dialog', 'pm-dialog');
    box.id = id;
    box.setAttribute('aria-labelledby', `${id}-title`);
    const h = el('h2', 'pm-dialog-title', title);
    h.id = `${id}-title`;
    box.append(h);
    box.addEventListener('close', () => box.remove());
    box.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        if (!box.dataset.busy) box.close();
      }
    });
    return box;
  }

  function openDialog(box) {
    document.body.append(box);
    if (typeof box.showModal === 'function') box.showModal();
    else box.setAttribute('open', '');
  }

  // A confirmed action: its buttons and choices are disabled while it runs, so a second
  // click cannot repeat it; a failure is an error toast whose retry runs it once more.
  async function confirmed(box, work) {
    if (box.dataset.busy) return;
    box.dataset.busy = 'true';
    box.setAttribute('aria-busy', 'true');
    const controls = [...box.querySelectorAll('button, input, select')];
    for (const c of controls) c.disabled = true;
    try {
      await work();
    } catch (error) {
      if (regionHas('failWith')) regionCall('failWith', '', error, () => work().catch((again) => regionCall('failWith', '', again)));
    } finally {
      delete box.dataset.busy;
      if (box.open) box.close();
      else box.remove();
    }
  }

  function buttonsRow(...buttons) {
    const row = el('div', 'pm-buttons');
    row.append(...buttons);
    return row;
  }

  function cancelButton(box) {
    const cancel = button('Cancel');
    cancel.addEventListener('click', () => box.close());
    return cancel;
  }

  function emailDialog(path, state, invoke) {
    const email = state.email && typeof state.email === 'object' ? state.email : {};
    const box = dialog('Draft follow-up email', 'pm-email');
    box.append(el('p', 'pm-lead', 'Nothing is sent. Open the draft in your mail app, check it and send it yourself.'));
    const to = el('div', 'pm-field');
    to.append(el('span', 'pm-label', 'To'));
    const people = list(email.to).filter((p) => p && p.email);
    if (!people.length) to.append(el('span', 'pm-quiet', 'No one on the invite has an email. Add recipients in your mail app.'));
    for (const p of people) {
      const chip = el('span', 'nd-chip pm-to', p.name ? `${p.name} · ${p.email}` : String(p.email));
      chip.setAttribute('data-i18n-skip', '');
      to.append(chip);
    }
    const subject = el('div', 'pm-field');
    subject.append(el('span', 'pm-label', 'Subject'));
    const subjectText = el('span', 'pm-subject', String(email.subject || ''));
    subjectText.setAttribute('data-i18n-skip', '');
    subject.append(subjectText);
    const preview = el('div', 'pm-preview');
    const body = typeof email.body === 'string' ? email.body.split('\n') : [];
    for (const line of body) {
      const heading = line === 'Decisions' || line === 'Action items';
      const p = el(heading ? 'h3' : 'p', heading ? 'pm-preview-heading' : 'pm-preview-line', line);
      if (!heading) p.setAttribute('data-i18n-skip', '');
      preview.append(p);
    }
    const total = Number(email.total_items) || 0;
    const included = Number(email.included_items) || 0;
    const note = !total
      ? 'This meeting has no action items.'
      : included === total
        ? `Every action item is verified and included (${total}).`
        : `Only verified action items are included (${included} of ${total}).`;
    box.append(to, subject, preview, el('p', 'pm-note', `${note} People come from the calendar invite.`));
    const copyButton = button('Copy');
    copyButton.addEventListener('click', () => copy(body.join('\n')));
    const open = button('Open in mail app', 'btn btn-primary');
    open.addEventListener('click', () =>
      confirmed(box, async () => {
        await invoke('cmd_post_meeting_open_mail', { meetingPath: path });
        notice('Draft opened in your mail app. Nothing was sent.');
      }),
    );
    box.append(buttonsRow(cancelButton(box), copyButton, open));
    openDialog(box);
    return box;
  }

  function itemsDialog(path, state, invoke) {
    const items = list(state.items).filter((i) => i && typeof i.index === 'number');
    const lines = state.lines && typeof state.lines === 'object' ? state.lines : {};
    const verified = new Set(items.filter((i) => i.verified === true).map((i) => i.index));
    const box = dialog('Send action items', 'pm-items');
    box.append(el('p', 'pm-lead', 'Choose which verified action items to send and where. Each one keeps its owner and the time it was said.'));
    const reminders = state.reminders_available === true;
    let destination = reminders ? 'reminders' : 'copy_list';
    const chosen = new Set(verified);

    const where = el('fieldset', 'pm-where');
    where.append(el('legend', 'pm-label', 'Send to'));
    for (const [value, label] of DESTINATIONS) {
      const row = el('label', 'pm-choice');
      const radio = el('input');
      radio.type = 'radio';
      radio.name = 'pm-destination';
      radio.value = value;
      radio.checked = value === destination;
      radio.disabled = value === 'reminders' && !reminders;
      radio.addEventListener('change', () => {
        destination = value;
        update();
      });
      row.append(radio, ` ${label}`);
      where.append(row);
    }
    if (!reminders) where.append(el('p', 'pm-quiet', 'Reminders isn’t available on this platform.'));
    box.append(where);

    const rows = el('div', 'pm-rows');
    if (!items.length) rows.append(el('p', 'pm-quiet', 'This meeting has no action items.'));
    for (const item of items) {
      const ok = verified.has(item.index);
      const row = el('label', ok ? 'pm-item' : 'pm-item pm-item-unverified');
      const check = el('input');
      check.type = 'checkbox';
      check.checked = ok;
      check.disabled = !ok;
      check.dataset.index = String(item.index);
      check.addEventListener('change', () => {
        if (check.checked && verified.has(item.index)) chosen.add(item.index);
        else chosen.delete(item.index);
        update();
      });
      const words = el('span', 'pm-item-words');
      const task = el('span', 'pm-task', String(item.task || ''));
      task.setAttribute('data-i18n-skip', '');
      words.append(task);
      const who = [item.owner ? String(item.owner) : '', item.due ? `due ${item.due}` : ''].filter(Boolean).join(' · ');
      if (who) {
        const owner = el('span', 'pm-owner', who);
        owner.setAttribute('data-i18n-skip', '');
        words.append(owner);
      }
      if (item.stamp) words.append(el('span', 'nd-chip nd-time', String(item.stamp)));
      if (!ok) words.append(el('span', 'pm-quiet', 'Not verified in the transcript, so it can’t be sent.'));
      row.append(check, words);
      rows.append(row);
    }
    box.append(rows);

    const previewTitle = el('p', 'pm-label', 'Each item is sent as');
    const preview = el('div', 'pm-preview');
    const vorlix = el('p', 'status-line pm-vorlix', 'Vorlix isn’t set up yet. Connect it in Settings, or choose Reminders or Copy as list.');
    vorlix.dataset.tone = 'attention';
    const setUp = button('Set up Vorlix', 'text-button');
    setUp.addEventListener('click', () => {
      box.close();
      call('openSettings', 'automations');
    });
    const vorlixRow = el('div', 'pm-vorlix-row');
    vorlixRow.append(vorlix, setUp);
    box.append(previewTitle, preview, vorlixRow);

    // Only verified items ever reach a line, whatever the boxes say.
    const sendable = () => [...chosen].filter((i) => verified.has(i)).sort((a, b) => a - b);
    const linesFor = (dest) => {
      const wanted = new Set(sendable());
      return list(lines[dest]).filter((l) => l && wanted.has(l.index)).map((l) => String(l.line));
    };
    const confirm = button('', 'btn btn-primary');
    const update = () => {
      const n = sendable().length;
      const label = { reminders: 'to Reminders', vorlix: 'to Vorlix', copy_list: 'as list' }[destination];
      const verb = destination === 'copy_list' ? 'Copy' : 'Add';
      confirm.textContent = n ? `${verb} ${n} ${label}` : `${verb} ${label}`;
      preview.replaceChildren(
        ...linesFor(destination).map((l) => {
          const p = el('p', 'pm-preview-line', l);
          p.setAttribute('data-i18n-skip', '');
          return p;
        }),
      );
      vorlixRow.hidden = destination !== 'vorlix';
      confirm.disabled = !n || destination === 'vorlix' || box.dataset.busy === 'true';
    };
    confirm.addEventListener('click', () => {
      if (confirm.disabled) return;
      const dest = destination;
      const indices = sendable();
      if (!indices.length || dest === 'vorlix') return;
      const chosenLines = linesFor(dest);
      if (dest === 'copy_list') {
        confirmed(box, () => copy(chosenLines.join('\n')));
        return;
      }
      confirmed(box, async () => {
        const answer = await invoke('cmd_post_meeting_add_reminders', { meetingPath: path, indices });
        const count = Number(answer && answer.count) || 0;
        notice(`Added ${count} action ${count === 1 ? 'item' : 'items'} to Reminders.`);
      });
    });
    box.append(buttonsRow(cancelButton(box), confirm));
    update();
    openDialog(box);
    return box;
  }

  function summaryDialog(path, state, invoke) {
    const box = dialog('Share summary', 'pm-summary');
    box.append(el('p', 'pm-lead', 'This is exactly what is copied or sent, formatted for Slack. Never the audio or the transcript.'));
    const hooks = list(state.webhooks).filter((w) => w && w.id && w.name);
    const blocked = state.webhook_blocked === true;
    const usable = hooks.length > 0 && !blocked;
    let chosen = usable ? hooks[0] : null;
    const send = button('', 'btn btn-primary');
    const setSend = () => {
      if (chosen) send.textContent = `Send to ${chosen.name}`;
    };
    if (usable) {
      const where = el('fieldset', 'pm-where');
      where.append(el('legend', 'pm-label', 'Send to'));
      for (const hook of hooks) {
        const row = el('label', 'pm-choice');
        const radio = el('input');
        radio.type = 'radio';
        radio.name = 'pm-webhook';
        radio.value = String(hook.id);
        radio.checked = hook === chosen;
        radio.addEventListener('change', () => {
          chosen = hook;
          setSend();
        });
        const name = el('span', '', `${hook.name} (Slack)`);
        name.setAttribute('data-i18n-skip', '');
        row.append(radio, ' ', name);
        where.append(row);
      }
      box.append(where);
    }
    if (blocked)
      box.append(
        el(
          'p',
          'status-line pm-blocked',
          'This meeting is marked restricted or private, so it isn’t sent to a webhook. Copy it instead, or allow restricted meetings in Settings › Automations.',
        ),
      );
    const tile = el('div', 'pm-slack');
    tile.append(el('p', 'pm-label', 'Preview in Slack'));
    const head = el('div', 'pm-slack-head');
    head.append(el('span', 'pm-slack-icon', 'P'), el('span', 'pm-slack-name', 'Pellum'), el('span', 'pm-slack-badge', 'App'));
    tile.append(head);
    const slack = String(state.slack || '');
    for (const line of slack.split('\n')) if (line.trim()) tile.append(chatLine(line));
    box.append(tile);
    box.append(
      el(
        'p',
        'pm-note',
        hooks.length
          ? 'Sends to the webhook you added in Settings › Automations. Copy works without one.'
          : 'No Slack webhook is set up. Add one in Settings › Automations to send this; Copy works without one.',
      ),
    );
    const copyButton = button('Copy', usable ? 'btn' : 'btn btn-primary');
    copyButton.addEventListener('click', () => copy(unescape(slack)));
    const row = buttonsRow(cancelButton(box), copyButton);
    if (usable) {
      setSend();
      send.addEventListener('click', () => {
        const hook = chosen;
        confirmed(box, async () => {
          await invoke('cmd_post_meeting_send_summary', { meetingPath: path, webhookId: hook.id });
          notice(`Summary sent to ${hook.name}.`);
        });
      });
      row.append(send);
    }
    box.append(row);
    openDialog(box);
    return box;
  }

  // ----- the group -----

  // Creates the group of one meeting inside `host`. `invoke(name, args)` reaches the
  // application. The group answers `refresh(visible, lists)`.
  function create(host, path, { invoke }) {
    const group = el('div', 'pm-group');
    group.append(el('h2', 'nd-block-title', 'Follow up'), el('p', 'pm-quiet', 'Nothing leaves this computer until you see it and confirm.'));
    const row = el('div', 'pm-actions');
    let reading = false;
    let refreshRequest = 0;
    const read = () => invoke('cmd_post_meeting_state', { meetingPath: path });
    const opener = (label, draw) => {
      const b = button(label);
      const run = async () => {
        if (reading) return;
        reading = true;
        b.setAttribute('aria-busy', 'true');
        let state;
        try {
          state = await read();
        } catch (error) {
          if (regionHas('failWith')) regionCall('failWith', '', error, run);
          return;
        } finally {
          reading = false;
          b.removeAttribute('aria-busy');
        }
        if (!state || typeof state !== 'object') return;
        draw(path, state, invoke);
      };
      b.addEventListener('click', run);
      row.append(b);
      return b;
    };
    opener('Draft follow-up email', emailDialog);
    opener('Send action items', itemsDialog);
    opener('Share summary', summaryDialog);
    group.append(row);
    host.append(group);

    return Object.freeze({
      element: group,
      // Reads the state afresh and marks the unverified items; a failed read leaves the
      // note unmarked.
      async refresh(visible, lists) {
        const request = ++refreshRequest;
        if (!visible) return;
        let state;
        try {
          state = await read();
        } catch (_) {
          return;
        }
        if (request !== refreshRequest || !state) return;
        markUnverified(lists, state.items);
      },
    });
  }

  return Object.freeze({ create, markUnverified, chatLine });
})(typeof window !== 'undefined' ? window : globalThis);
