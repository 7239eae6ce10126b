// The people line (`PellumPeople`): who is invited to a meeting, as initials avatars,
// a short "Invited: Ana, Bo +3" line and, on request, everyone grouped by their
// organization with its logo. Today, the Library rows and the meeting view share it.
// Names and addresses come from calendars and notes: they are only ever set as text.
import { invoke, provide } from './bridge.js';
import { $, pellum } from './pellum.js';

(function (root) {
  'use strict';

  // Personal mail services and the calendar service's own domains: no organization
  // behind them. The desktop's organization-icon service refuses the same list.
  const PUBLIC_DOMAINS = Object.freeze([
    'gmail.com', 'googlemail.com', 'outlook.com', 'outlook.es', 'hotmail.com',
    'hotmail.es', 'hotmail.com.ar', 'live.com', 'live.com.ar', 'msn.com',
    'yahoo.com', 'yahoo.es', 'yahoo.com.ar', 'ymail.com', 'icloud.com',
    'me.com', 'mac.com', 'aol.com', 'proton.me', 'protonmail.com',
    'pm.me', 'gmx.com', 'gmx.net', 'mail.com', 'yandex.com',
    'yandex.ru', 'zoho.com', 'fastmail.com', 'hey.com', 'tutanota.com',
    'qq.com', '163.com', 'calendar.google.com', 'resource.calendar.google.com',
    'group.calendar.google.com',
  ]);

  const TEXTS = Object.freeze({
    me: '(me)',
    other: 'Other people',
    byOrganization: 'View everyone by organization',
    everyone: 'View everyone',
  });

  const EMAIL = /^[^\s@<>]+@[^\s@<>]+\.[^\s@<>]+$/;
  const NAMED_EMAIL = /^\s*"?([^"<>]*?)"?\s*<([^\s@<>]+@[^\s@<>]+\.[^\s@<>]+)>\s*$/;

  const clean = (value) => (typeof value === 'string' ? value.trim() : '');

  function domainOf(email) {
    const text = clean(email).toLowerCase();
    const at = text.lastIndexOf('@');
    if (at < 1 || at === text.length - 1) return '';
    return text.slice(at + 1).replace(/\.+$/, '');
  }

  function isPublicDomain(domain) {
    const d = clean(domain).toLowerCase().replace(/\.+$/, '');
    if (!d) return true;
    return PUBLIC_DOMAINS.some((p) => d === p || d.endsWith('.' + p));
  }

  // The first letters of the first two words; an address splits its local part.
  function initials(value) {
    let text = clean(value);
    if (EMAIL.test(text)) text = text.slice(0, text.lastIndexOf('@')).replace(/[._+-]+/g, ' ');
    const words = text.split(/\s+/).filter(Boolean).slice(0, 2);
    return words.map((w) => Array.from(w)[0]).join('').toUpperCase();
  }

  // A stable one-of-five colour from the lower-cased value.
  function colourIndex(value) {
    let h = 0;
    for (const ch of String(value || '').toLowerCase()) h = (h * 31 + ch.codePointAt(0)) % 4294967296;
    return h % 5;
  }

  // The connected calendar accounts' addresses, for the "me" mark.
  function ownEmailsFromCalendar() {
    const snapshot = typeof pellum !== 'undefined' && pellum ? pellum.calendar : null;
    const out = [];
    for (const source of (snapshot && Array.isArray(snapshot.sources) && snapshot.sources) || []) {
      for (const account of (Array.isArray(source.accounts) && source.accounts) || []) {
        if (account && typeof account.email === 'string' && account.email) out.push(account.email.toLowerCase());
      }
    }
    return out;
  }

  // People from identities ({name, email, is_self}) or, without them, attendee strings.
  // People without an address are all kept: equal names are no proof of one person.
  function build(identities, values, ownEmails) {
    const own = new Set((Array.isArray(ownEmails) ? ownEmails : ownEmailsFromCalendar()).map((e) => clean(e).toLowerCase()));
    const raw = [];
    if (Array.isArray(identities) && identities.length) {
      for (const id of identities) {
        if (!id || typeof id !== 'object') continue;
        const email = EMAIL.test(clean(id.email)) ? clean(id.email).toLowerCase() : '';
        const name = clean(id.name) || email;
        if (!name) continue;
        raw.push({ name, email, me: id.is_self === true });
      }
    } else if (Array.isArray(values)) {
      for (const value of values) {
        const text = clean(value);
        if (!text) continue;
        const named = NAMED_EMAIL.exec(text);
        if (named) raw.push({ name: named[1].trim() || named[2].toLowerCase(), email: named[2].toLowerCase(), me: false });
        else if (EMAIL.test(text)) raw.push({ name: text.toLowerCase(), email: text.toLowerCase(), me: false });
        else raw.push({ name: text, email: '', me: false });
      }
    }
    const out = [];
    const byEmail = new Map();
    for (const person of raw) {
      if (person.email && own.has(person.email)) person.me = true;
      if (!person.email) {
        out.push(person);
        continue;
      }
      const seen = byEmail.get(person.email);
      if (seen) {
        if (person.me) seen.me = true;
        continue;
      }
      byEmail.set(person.email, person);
      out.push(person);
    }
    return out;
  }

  const fromEvent = (event, ownEmails) =>
    event && typeof event === 'object' ? build(event.attendee_identities, event.attendees, ownEmails) : [];

  function fromMeeting(meeting, ownEmails) {
    if (!meeting || typeof meeting !== 'object') return [];
    const linked = meeting.calendar_event && typeof meeting.calendar_event === 'object' ? meeting.calendar_event : {};
    const identities = Array.isArray(meeting.attendee_identities) ? meeting.attendee_identities : linked.attendee_identities;
    const values = Array.isArray(meeting.attendees) && meeting.attendees.length ? meeting.attendees : linked.attendees;
    return build(identities, values, ownEmails);
  }

  const orgDomain = (person) => {
    const d = person.email ? domainOf(person.email) : '';
    return d && !isPublicDomain(d) ? d : '';
  };

  // Organization groups, then "Other people"; none at all when no one has an organization.
  function groups(people) {
    const list = Array.isArray(people) ? people : [];
    const map = new Map();
    const other = [];
    for (const person of list) {
      const d = orgDomain(person);
      if (!d) other.push(person);
      else {
        if (!map.has(d)) map.set(d, []);
        map.get(d).push(person);
      }
    }
    if (!map.size) return [];
    const meLast = (members) => [...members.filter((p) => !p.me), ...members.filter((p) => p.me)];
    const orgs = [...map.entries()].map(([domain, members]) => ({ domain, label: domain, people: meLast(members), mine: members.some((p) => p.me) }));
    orgs.sort((a, b) => Number(a.mine) - Number(b.mine) || b.people.length - a.people.length || (a.domain < b.domain ? -1 : a.domain > b.domain ? 1 : 0));
    const out = orgs.map(({ domain, label, people: members }) => ({ domain, label, people: members }));
    if (other.length) out.push({ domain: null, label: TEXTS.other, people: meLast(other) });
    return out;
  }

  // --- organization logos --------------------------------------------------------

  let logosOn = false;
  let logoGeneration = 0;
  const logoAnswers = new Map();
  const SAFE_IMAGE = /^data:image\/(png|jpeg|gif|webp|x-icon|vnd\.microsoft\.icon|svg\+xml);base64,[A-Za-z0-9+/=\s]+$/;

  function askIcon(domain) {
    if (typeof invoke === 'function') return invoke('cmd_org_icon', { domain });
    return Promise.reject(new Error('no invoke'));
  }

  // The logo of one organization: an image data link, or null. Asked once per domain;
  // never while the setting is off and never for personal mail domains.
  function logoFor(domain) {
    const d = clean(domain).toLowerCase();
    if (!logosOn || !d || isPublicDomain(d)) return Promise.resolve(null);
    if (!logoAnswers.has(d)) {
      const generation = logoGeneration;
      const asked = Promise.resolve()
        .then(() => askIcon(d))
        .then((answer) => (generation === logoGeneration && typeof answer === 'string' && SAFE_IMAGE.test(answer) ? answer : null))
        .catch(() => null);
      logoAnswers.set(d, asked);
    }
    return logoAnswers.get(d);
  }

  // The saved logos were cleared: every answer, given or still coming, is forgotten.
  function forgetLogos() {
    logoGeneration += 1;
    logoAnswers.clear();
  }

  // The same setting read again keeps the answers (and those still coming); a change forgets them.
  function setLogosEnabled(enabled) {
    const on = enabled === true;
    if (on === logosOn) return;
    logosOn = on;
    forgetLogos();
  }
  const logosEnabled = () => logosOn;

  // --- drawing ---------------------------------------------------------------------

  let serial = 0;

  function el(tag, className, textValue) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (textValue !== undefined) node.textContent = textValue;
    return node;
  }

  function avatar(person) {
    const node = el('span', 'people-avatar', initials(person.name || person.email));
    node.dataset.colour = String(colourIndex(person.email || person.name));
    node.setAttribute('aria-hidden', 'true');
    node.setAttribute('data-i18n-skip', '');
    return node;
  }

  const displayName = (person) => person.name || person.email;

  // One name, with " (me)" translated apart from the name itself.
  function nameNode(person) {
    const wrap = el('span', 'people-name');
    const name = el('span', '', displayName(person));
    name.setAttribute('data-i18n-skip', '');
    wrap.append(name);
    if (person.me) wrap.append(' ', el('span', 'people-me', TEXTS.me));
    return wrap;
  }

  function orgAvatar(domain) {
    const letter = Array.from(domain)[0].toUpperCase();
    const node = el('span', 'people-org-avatar', letter);
    node.setAttribute('aria-hidden', 'true');
    node.setAttribute('data-i18n-skip', '');
    node.dataset.colour = String(colourIndex(domain));
    logoFor(domain).then((src) => {
      if (!src || !node.isConnected) return;
      const img = document.createElement('img');
      img.alt = '';
      img.src = src;
      // An icon that does not decode leaves the initial.
      img.addEventListener('error', () => {
        node.replaceChildren(letter);
        delete node.dataset.logo;
      });
      node.replaceChildren(img);
      node.dataset.logo = 'true';
    });
    return node;
  }

  function personRow(person) {
    const li = el('li', 'people-person');
    li.append(avatar(person), nameNode(person));
    if (person.email && person.email !== person.name) {
      const mail = el('span', 'people-email', person.email);
      mail.setAttribute('data-i18n-skip', '');
      li.append(mail);
    }
    return li;
  }

  // Accepts people records, or plain attendee strings (with optional identities).
  function normalise(people, identities) {
    if (Array.isArray(identities) && identities.length) return build(identities, people);
    if (!Array.isArray(people)) return [];
    if (people.every((p) => p && typeof p === 'object' && 'name' in p)) return people;
    return build(null, people);
  }

  // Draws the line into `host`: up to three avatars, the label, the first two names
  // and "+n"; everyone in the accessible name (and, compact, the tooltip); outside
  // compact rows, a disclosure with everyone, by organization when there are any.
  function render(host, values, label = 'Invited', compact = false, identities = null) {
    if (!host) return [];
    const people = normalise(values, identities);
    host.replaceChildren();
    host.classList.add('people-line');
    host.classList.toggle('people-compact', compact === true);
    host.hidden = people.length === 0;
    if (!people.length) return people;
    const id = `people-${++serial}`;

    const line = el('div', 'people-summary');
    const faces = el('span', 'people-faces');
    for (const person of people.slice(0, 3)) faces.append(avatar(person));
    const labelNode = el('span', 'people-label', label);
    labelNode.id = `${id}-label`;
    const names = el('span', 'people-names');
    names.setAttribute('data-i18n-skip', '');
    const shown = people.slice(0, 2);
    shown.forEach((person, i) => {
      if (i) names.append(', ');
      names.append(displayName(person));
      if (person.me) names.append(' ', el('span', 'people-me', TEXTS.me));
    });
    const rest = people.length - shown.length;
    if (rest > 0) names.append(' ', el('span', 'people-more-count', `+${rest}`));
    // The full list for assistive technology and the compact tooltip.
    const everyone = people.map((p) => displayName(p) + (p.me ? ` ${TEXTS.me}` : '')).join(', ');
    const full = el('span', 'visually-hidden', `: ${everyone}`);
    full.id = `${id}-all`;
    full.setAttribute('data-i18n-skip', '');
    names.setAttribute('aria-hidden', 'true');
    line.setAttribute('role', 'group');
    line.setAttribute('aria-labelledby', `${labelNode.id} ${full.id}`);
    if (compact) names.title = `${label}: ${everyone}`;
    line.append(faces, labelNode, el('span', 'people-colon', ':'), ' ', names, full);
    host.append(line);

    if (compact) return people;
    const grouped = groups(people);
    if (people.length <= 2 && !grouped.length) return people;
    const more = el('details', 'people-more');
    more.append(el('summary', 'text-button', grouped.length ? TEXTS.byOrganization : TEXTS.everyone));
    if (grouped.length) {
      for (const group of grouped) {
        const section = el('div', 'people-group');
        const heading = el('div', 'people-group-heading');
        if (group.domain) {
          const domain = el('span', 'people-domain', group.domain);
          domain.setAttribute('data-i18n-skip', '');
          heading.append(orgAvatar(group.domain), domain);
        } else heading.append(el('span', 'people-domain', group.label));
        heading.append(el('span', 'people-count', String(group.people.length)));
        const list = el('ul', 'people-list');
        for (const person of group.people) list.append(personRow(person));
        section.append(heading, list);
        more.append(section);
      }
    } else {
      const list = el('ul', 'people-list');
      for (const person of people) list.append(personRow(person));
      more.append(list);
    }
    host.append(more);
    return people;
  }

  provide({ PellumPeople: Object.freeze({
    PUBLIC_DOMAINS,
    TEXTS,
    fromEvent,
    fromMeeting,
    initials,
    colourIndex,
    isPublicDomain,
    domainOf,
    groups,
    render,
    logoFor,
    setLogosEnabled,
    logosEnabled,
    forgetLogos,
  }) });
})(typeof window !== 'undefined' ? window : globalThis);
