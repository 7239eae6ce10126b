// The console's document viewer and editor, and the one Markdown renderer every console
// region uses. Files shown here are untrusted: the Markdown is escaped before parsing
// and the result sanitized after, so no markup, remote image or script link survives;
// link clicks go to the desktop by a fixed rule. Editable Markdown can be changed block
// by block in the preview; edits save on their own after a pause, outside changes show
// live unless the user has unsaved work, and unsaved work is never dropped silently.
import { invoke, listen, provide, regionCall, shell } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumErrors } from './user-errors.js';
import { OrvaneI18n } from './i18n.js';
import {
  $,
  consoleState,
  consoleWarn,
  isOverlayOpen,
  persistRecallWorkspace,
  setClass,
  setDisabled,
  setHidden,
  setText,
  setTitle,
  toggleClass,
} from './console-core.js';

const DOC_INLINE_IMAGE_LIMIT = 1400000;
const DOC_ANNOTATE_LIMIT = 500000;
const DOC_AUTOSAVE_MS = 800;
const DOC_POLL_MS = 1000;
const DOC_RECENT_LIMIT = 8;

// ---------------------------------------------------------------------------------
// Markdown rendering

const MD_REMOVED = new Set([
  'script', 'iframe', 'object', 'embed', 'form', 'input', 'textarea', 'select', 'button', 'base',
  'meta', 'link', 'style', 'picture', 'source', 'video', 'audio', 'svg', 'math',
]);
const MD_INLINE_IMAGE = /^data:image\/(?:png|jpeg|jpg|gif|webp|avif);base64,[A-Za-z0-9+/=\s]*$/i;

// A leading "---" block up to the next "---" line; answers null when there is none.
function splitFrontMatter(text) {
  const first = /^---[ \t]*(\r\n|\n)/.exec(text);
  if (!first) return null;
  let at = first[0].length;
  while (at <= text.length) {
    const nl = text.indexOf('\n', at);
    const lineEnd = nl === -1 ? text.length : nl;
    const line = text.slice(at, lineEnd).replace(/\r$/, '');
    if (/^---[ \t]*$/.test(line)) {
      const end = nl === -1 ? text.length : nl + 1;
      return { front: text.slice(first[0].length, at), body: text.slice(end), length: end };
    }
    if (nl === -1) return null;
    at = nl + 1;
  }
  return null;
}

function frontMatterEntries(front) {
  const entries = [];
  for (const raw of front.split(/\r?\n/)) {
    const colon = raw.indexOf(':');
    if (colon < 1) continue;
    entries.push([raw.slice(0, colon).trim(), raw.slice(colon + 1).trim()]);
  }
  return entries;
}

// "&", "<" and ">" escaped so the parser never emits markup; a ">" that marks a quote at
// a line's start is kept (it cannot open a tag), or quotes would show as "&gt;" text.
// `map[i]` is the source offset of escaped code unit i (CR LF counts once, at the CR).
function escapeMarkdown(body, withMap) {
  const parts = [];
  const map = withMap ? [] : null;
  const quote = / {0,3}(?:> ?)+/y;
  let lineStart = true;
  for (let i = 0; i < body.length; i++) {
    if (lineStart) {
      lineStart = false;
      quote.lastIndex = i;
      const q = quote.exec(body);
      if (q) {
        parts.push(q[0]);
        if (map) for (let k = 0; k < q[0].length; k++) map.push(i + k);
        i += q[0].length - 1;
        continue;
      }
    }
    const c = body[i];
    let out = c;
    if (c === '&') out = '&amp;';
    else if (c === '<') out = '&lt;';
    else if (c === '>') out = '&gt;';
    else if (c === '\r') {
      out = '\n';
      if (map) map.push(i);
      if (body[i + 1] === '\n') i++;
      parts.push(out);
      lineStart = true;
      continue;
    } else if (c === '\n') lineStart = true;
    parts.push(out);
    if (map) for (let k = 0; k < out.length; k++) map.push(i);
  }
  if (map) map.push(body.length);
  return { text: parts.join(''), map };
}

function scriptScheme(value) {
  const bare = String(value || '').replace(/[\u0000-\u0020\u007f-\u009f]/g, '').toLowerCase();
  return /^(?:javascript|vbscript|data|blob):/.test(bare);
}

function allowedHref(value) {
  const v = String(value || '').trim();
  if (scriptScheme(v)) return false;
  return /^(?:https?:|mailto:|file:)/i.test(v) || v.startsWith('/') || v.startsWith('#');
}

function imagePlaceholder(doc, img) {
  const src = img.getAttribute('src') || '';
  const span = doc.createElement('span');
  span.className = 'md-image-placeholder';
  span.textContent = `🖼 ${img.getAttribute('alt') || src || 'image'}`;
  if (src) span.title = src;
  return span;
}

function sanitizeRendered(doc, root) {
  for (const el of [...root.querySelectorAll('*')]) {
    if (!el.isConnected) continue;
    const tag = el.localName;
    if (MD_REMOVED.has(tag)) {
      el.remove();
      continue;
    }
    for (const attr of [...el.attributes]) {
      const name = attr.name.toLowerCase();
      if (name.startsWith('on') || name === 'formaction' || name === 'style') el.removeAttribute(attr.name);
      else if ((name === 'src' || name === 'xlink:href') && scriptScheme(attr.value) && tag !== 'img')
        el.removeAttribute(attr.name);
      else if (name === 'href' && !allowedHref(attr.value)) el.setAttribute('href', '#');
    }
    if (tag === 'img') {
      el.removeAttribute('srcset');
      const src = el.getAttribute('src') || '';
      if (!(src.length <= DOC_INLINE_IMAGE_LIMIT && MD_INLINE_IMAGE.test(src))) el.replaceWith(imagePlaceholder(doc, el));
    }
  }
  // The parser escapes code a second time; undo the page's own escaping there, as text.
  for (const code of root.querySelectorAll('code')) {
    const shown = code.textContent.replace(/&(amp|lt|gt);/g, (m, w) => ({ amp: '&', lt: '<', gt: '>' })[w]);
    if (shown !== code.textContent) code.textContent = shown;
  }
}

function frontMatterDisclosure(front) {
  const details = document.createElement('details');
  details.className = 'md-front-matter';
  const summary = document.createElement('summary');
  summary.textContent = 'Source and details';
  const list = document.createElement('dl');
  list.setAttribute('data-i18n-skip', '');
  for (const [key, value] of frontMatterEntries(front)) {
    const dt = document.createElement('dt');
    dt.textContent = key;
    const dd = document.createElement('dd');
    dd.textContent = value;
    list.append(dt, dd);
  }
  details.append(summary, list);
  return details;
}

// Block tokens to source ranges, when every token and element lines up; else null.
function blockRanges(tokens, escaped, elements, shift) {
  let total = 0;
  for (const t of tokens) total += t.raw.length;
  if (total !== escaped.text.length) return null;
  const ranges = [];
  let offset = 0;
  for (const t of tokens) {
    const start = offset;
    offset += t.raw.length;
    if (t.type === 'space' || t.type === 'def') continue;
    ranges.push([escaped.map[start] + shift, escaped.map[offset] + shift]);
  }
  return ranges.length === elements.length ? ranges : null;
}

// Renders untrusted Markdown into `el`. With `annotate`, each top-level block carries its
// source range (class md-block, data-src-start, data-src-end) when the ranges line up.
export function renderMarkdownInto(el, markdown, { annotate = false } = {}) {
  if (!el) return false;
  const text = String(markdown === null || markdown === undefined ? '' : markdown);
  const split = splitFrontMatter(text);
  const body = split ? split.body : text;
  const withMap = annotate && text.length <= DOC_ANNOTATE_LIMIT;
  const escaped = escapeMarkdown(body, withMap);
  const content = document.createElement('div');
  content.className = 'md-content';
  content.setAttribute('data-i18n-skip', '');
  let annotated = false;
  if (typeof marked === 'undefined') {
    content.textContent = body;
  } else {
    const options = { breaks: true, gfm: true, async: false };
    const tokens = marked.lexer(escaped.text, options);
    const html = marked.parser(tokens, options);
    const parsed = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
    sanitizeRendered(parsed, parsed.body);
    const elements = [...parsed.body.children];
    const ranges = withMap ? blockRanges(tokens, escaped, elements, split ? split.length : 0) : null;
    if (ranges) {
      annotated = true;
      elements.forEach((child, i) => {
        child.classList.add('md-block');
        child.dataset.srcStart = String(ranges[i][0]);
        child.dataset.srcEnd = String(ranges[i][1]);
      });
    }
    content.append(...[...parsed.body.childNodes].map((n) => document.adoptNode(n)));
  }
  el.replaceChildren(...(split ? [frontMatterDisclosure(split.front)] : []), content);
  wireRenderedLinks(el);
  return annotated;
}

// ---------------------------------------------------------------------------------
// Links in rendered content: web and mail links only through the shell's link opener,
// files and absolute paths only to cmd_open_file (the desktop confines what it opens);
// anything else stays inert and nothing ever navigates the page.

function renderedLinkTarget(href) {
  const raw = String(href || '').trim();
  if (!raw || raw.startsWith('#') || scriptScheme(raw)) return null;
  if (/^(?:https?:|mailto:)/i.test(raw)) return { kind: 'web', target: raw };
  let path = null;
  if (/^file:/i.test(raw)) {
    try {
      const url = new URL(raw);
      if (url.host && url.host !== 'localhost') return null;
      path = decodeURIComponent(url.pathname);
    } catch (e) {
      return null;
    }
  } else if (raw.startsWith('/') && !raw.startsWith('//')) {
    try {
      path = decodeURI(raw);
    } catch (e) {
      path = raw;
    }
  }
  return path ? { kind: 'file', target: path } : null;
}

// Opens a link of rendered content by the rule above; answers a promise (null: inert).
function openRenderedLink(href) {
  const link = renderedLinkTarget(href);
  if (!link) return Promise.resolve(null);
  if (link.kind === 'web') {
    if (!shell || !shell.opener) return Promise.reject('Pellum is not running');
    return Promise.resolve(shell.opener.open(link.target));
  }
  return invoke('cmd_open_file', { path: link.target });
}

const wiredLinkRoots = new WeakSet();
function wireRenderedLinks(el) {
  if (wiredLinkRoots.has(el)) return;
  wiredLinkRoots.add(el);
  el.addEventListener('click', (event) => {
    // A region that shows the content (Recall's answers) may have taken the click first.
    if (event.defaultPrevented) return;
    const a = event.target.closest && event.target.closest('a');
    if (!a || !el.contains(a)) return;
    event.preventDefault();
    openRenderedLink(a.getAttribute('href')).catch((e) => {
      if (el === $('doc-preview')) docMessage(PellumErrors.text(e), 'danger');
      else consoleWarn('could not open the link', e);
    });
  });
}

// ---------------------------------------------------------------------------------
// The open document

const doc = {
  path: '',
  filename: '',
  loaded: '',
  buffer: '',
  baseline: '', // the editor text the loaded content gives (JSON re-indented)
  editable: false,
  kind: 'markdown',
  mode: 'preview',
  dirty: false,
  saving: false,
  notice: '',
  message: null, // { text, tone }: a status that wins until the next change
  savedAt: null,
  review: null,
  reviewShown: false,
  jsonError: null,
  inline: null,
  generation: 0,
  autosave: null,
  poll: null,
  readErrors: new Set(),
  recent: [],
};
let docSaveChain = Promise.resolve();

const docEl = (id) => $(id);
const docEditor = () => $('doc-editor');
// The buffer is kept here, not in the text area: a text area's value turns CR LF into LF,
// and a file's line breaks must survive an edit byte for byte.
const docBuffer = () => doc.buffer;
const docCrlf = () => /\r\n/.test(doc.loaded);
const fromEditorText = (value) => (docCrlf() ? value.replace(/\r?\n/g, '\r\n') : value);
function setDocBuffer(text) {
  doc.buffer = text;
  const editor = docEditor();
  if (editor && editor.value !== text) editor.value = text;
}
const baseName = (path) => String(path || '').split('/').filter(Boolean).pop() || String(path || '');

function docKind(kind) {
  return kind === 'json' || kind === 'text' ? kind : 'markdown';
}

function prettyJson(text) {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch (e) {
    return text;
  }
}

function editorTextFor(text) {
  return doc.kind === 'json' ? prettyJson(text) : text;
}

function docMessage(text, tone) {
  doc.message = text ? { text, tone: tone || '' } : null;
  paintDocumentChrome();
}

// The viewer's status line for other regions (the Documents view's slow-open timing).
function setDocumentStatus(text, tone) {
  docMessage(text, tone);
}

function recomputeDirty() {
  doc.dirty = docBuffer() !== doc.baseline;
  if (doc.kind === 'json') {
    try {
      JSON.parse(docBuffer());
      doc.jsonError = null;
    } catch (e) {
      doc.jsonError = e.message || 'Invalid JSON';
    }
  }
}

function timeOfDay(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

function documentStatus() {
  if (doc.saving) return ['saving', 'saved'];
  if (doc.message) return [doc.message.text, doc.message.tone];
  if (doc.kind === 'json' && doc.jsonError) return ['Invalid JSON', 'warning'];
  if (!doc.editable) return ['read-only', 'read-only'];
  if (doc.dirty) return ['edited', 'unsaved'];
  if (doc.notice) return [doc.notice, 'external'];
  if (doc.savedAt) return [`saved ${timeOfDay(doc.savedAt)}`, 'saved'];
  return ['', ''];
}

// Repainted after every change; each writer compares first.
function paintDocumentChrome() {
  if (!docEl('document-pane')) return;
  const open = Boolean(doc.path);
  setText(docEl('doc-kind'), doc.kind === 'json' ? 'JSON' : doc.kind === 'text' ? 'TXT' : 'MD');
  setText(docEl('doc-preview-btn'), doc.kind === 'json' ? 'Tree' : 'Preview');
  toggleClass(docEl('doc-preview-btn'), 'active', doc.mode === 'preview');
  toggleClass(docEl('doc-source-btn'), 'active', doc.mode === 'source');
  setDisabled(docEl('doc-source-btn'), !doc.editable);
  setHidden(docEl('doc-promote'), !(open && !doc.editable));
  const jsonOk = doc.kind !== 'json' || !doc.jsonError;
  setDisabled(docEl('doc-save'), !(doc.editable && doc.dirty && !doc.saving && open && jsonOk));
  setDisabled(docEl('doc-revert'), !(doc.editable && !doc.saving && open));
  setDisabled(docEl('doc-review-btn'), !(doc.review && doc.review.available));
  setHidden(docEl('doc-preview'), doc.mode !== 'preview');
  setHidden(docEl('doc-editor'), doc.mode !== 'source');
  if (docEditor() && docEditor().readOnly !== !doc.editable) docEditor().readOnly = !doc.editable;
  toggleClass(docEl('doc-preview'), 'is-editable', doc.editable && doc.kind === 'markdown');
  const [status, tone] = documentStatus();
  setText(docEl('doc-status'), status);
  setClass(docEl('doc-status'), tone ? `doc-status tone-${tone}` : 'doc-status');
  paintReview();
}

function documentTitle(path, filename, text) {
  const fallback = filename || baseName(path);
  if (doc.kind !== 'markdown') return fallback;
  const split = splitFrontMatter(text);
  if (!split) return fallback;
  const lines = split.front.split(/\r?\n/);
  const value = (key) => {
    const line = lines.find((l) => l.startsWith(`${key}:`));
    return line === undefined ? null : line.slice(key.length + 1).trim();
  };
  if (!value('artifact_type')) return fallback;
  const title = value('title');
  if (!title || title.startsWith('>') || title.startsWith('|')) return fallback;
  if (title.startsWith('"')) {
    try {
      const parsed = JSON.parse(title);
      return typeof parsed === 'string' && parsed ? parsed : fallback;
    } catch (e) {
      return fallback;
    }
  }
  if (title.startsWith("'") && title.endsWith("'") && title.length >= 2) {
    return title.slice(1, -1).replace(/''/g, "'") || fallback;
  }
  return title;
}

// ---- JSON tree

function jsonSummary(value) {
  if (Array.isArray(value)) return `[${value.length} ${value.length === 1 ? 'item' : 'items'}]`;
  const n = Object.keys(value).length;
  return `{${n} ${n === 1 ? 'field' : 'fields'}}`;
}

function jsonLeaf(value) {
  const span = document.createElement('span');
  if (value === null) {
    span.className = 'json-null';
    span.textContent = 'null';
  } else if (typeof value === 'string') {
    span.className = 'json-string';
    span.textContent = JSON.stringify(value);
  } else {
    span.className = typeof value === 'number' ? 'json-number' : 'json-boolean';
    span.textContent = String(value);
  }
  return span;
}

function jsonNode(label, value, open) {
  if (value !== null && typeof value === 'object') {
    const details = document.createElement('details');
    details.className = 'json-node';
    details.open = open;
    const summary = document.createElement('summary');
    const key = document.createElement('span');
    key.className = 'json-key';
    key.textContent = label;
    const count = document.createElement('span');
    count.className = 'json-count';
    count.textContent = ` ${jsonSummary(value)}`;
    summary.append(key, count);
    details.append(summary);
    const entries = Array.isArray(value) ? value.map((v, i) => [String(i), v]) : Object.entries(value);
    for (const [k, v] of entries) details.append(jsonNode(Array.isArray(value) ? k : JSON.stringify(k), v, false));
    return details;
  }
  const row = document.createElement('div');
  row.className = 'json-leaf';
  const key = document.createElement('span');
  key.className = 'json-key';
  key.textContent = `${label}: `;
  row.append(key, jsonLeaf(value));
  return row;
}

function renderJsonInto(el, text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch (e) {
    const pre = document.createElement('pre');
    pre.className = 'doc-plain';
    pre.setAttribute('data-i18n-skip', '');
    pre.textContent = text;
    el.replaceChildren(pre);
    return;
  }
  const tree = document.createElement('div');
  tree.className = 'json-tree';
  tree.setAttribute('data-i18n-skip', '');
  tree.append(jsonNode(Array.isArray(value) ? 'root[]' : value !== null && typeof value === 'object' ? 'root{}' : 'root', value, true));
  el.replaceChildren(tree);
}

function renderDocumentPreview({ keepScroll = true } = {}) {
  const preview = docEl('doc-preview');
  if (!preview) return;
  const top = preview.scrollTop;
  const text = docBuffer();
  if (doc.kind === 'json') renderJsonInto(preview, text);
  else if (doc.kind === 'text') {
    const pre = document.createElement('pre');
    pre.className = 'doc-plain';
    pre.setAttribute('data-i18n-skip', '');
    pre.textContent = text;
    preview.replaceChildren(pre);
  } else renderMarkdownInto(preview, text, { annotate: doc.editable });
  if (keepScroll) preview.scrollTop = top;
}

// ---- modes

function setDocumentMode(mode, { from = null } = {}) {
  commitInlineEdit();
  if (mode === 'source' && doc.editable) {
    doc.mode = 'source';
    const editor = docEditor();
    if (!doc.dirty) setDocBuffer(doc.baseline);
    else if (fromEditorText(editor.value) !== doc.buffer) editor.value = doc.buffer;
    paintDocumentChrome();
    editor.focus();
    const caret = from === null ? null : Number(from);
    if (caret !== null && Number.isFinite(caret)) {
      const style = getComputedStyle(editor);
      const size = parseFloat(style.fontSize) || 13;
      const line = parseFloat(style.lineHeight) || 1.7 * size;
      const before = doc.buffer.slice(0, caret).split('\n').length - 1;
      const at = caret - (doc.buffer.slice(0, caret).match(/\r\n/g) || []).length;
      editor.setSelectionRange(at, at);
      editor.scrollTop = Math.max(0, before * line - editor.clientHeight / 3);
    }
    return;
  }
  const wasSource = doc.mode === 'source';
  doc.mode = 'preview';
  paintDocumentChrome();
  if (wasSource && doc.dirty) queueDocumentSave();
  renderDocumentPreview({ keepScroll: true });
}

// ---- inline block editing

function openInlineEdit(block) {
  commitInlineEdit();
  const buffer = docBuffer();
  const start = Number(block.dataset.srcStart);
  let end = Number(block.dataset.srcEnd);
  if (!(start >= 0 && end >= start && end <= buffer.length)) return setDocumentMode('source', { from: start });
  let trailing = '';
  for (;;) {
    if (buffer.slice(start, end).endsWith('\r\n')) {
      trailing = '\r\n' + trailing;
      end -= 2;
    } else if (/[\n\r]$/.test(buffer.slice(start, end))) {
      trailing = buffer[end - 1] + trailing;
      end -= 1;
    } else break;
  }
  const opened = buffer.slice(start, end);
  const area = document.createElement('textarea');
  area.className = 'md-inline-editor';
  area.setAttribute('data-i18n-skip', '');
  area.spellcheck = true;
  area.value = opened;
  doc.inline = { start, end, trailing, opened, snapshot: buffer, path: doc.path, area };
  block.replaceWith(area);
  const grow = () => {
    area.style.height = 'auto';
    area.style.height = `${area.scrollHeight}px`;
  };
  area.addEventListener('input', grow);
  area.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      cancelInlineEdit();
    } else if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      commitInlineEdit();
    }
  });
  area.addEventListener('blur', () => {
    if (doc.inline && doc.inline.area === area) commitInlineEdit();
  });
  grow();
  area.focus();
  area.setSelectionRange(opened.length, opened.length);
  docMessage('Editing block — Esc to cancel', '');
}

function cancelInlineEdit() {
  if (!doc.inline) return;
  doc.inline = null;
  doc.message = null;
  renderDocumentPreview({ keepScroll: true });
  paintDocumentChrome();
}

function commitInlineEdit() {
  const edit = doc.inline;
  if (!edit) return;
  doc.inline = null;
  const text = fromEditorText(edit.area.value);
  doc.message = null;
  if (text === edit.opened) {
    if (edit.path === doc.path) renderDocumentPreview({ keepScroll: true });
    paintDocumentChrome();
    return;
  }
  if (edit.path !== doc.path) return docMessage('Different document open — inline edit discarded', 'danger');
  if (docBuffer() !== edit.snapshot) {
    renderDocumentPreview({ keepScroll: true });
    return docMessage('Document changed — inline edit discarded', 'danger');
  }
  setDocBuffer(edit.snapshot.slice(0, edit.start) + text + edit.trailing + edit.snapshot.slice(edit.end + edit.trailing.length));
  recomputeDirty();
  doc.notice = '';
  renderDocumentPreview({ keepScroll: true });
  paintDocumentChrome();
  scheduleDocumentSave();
}

function onPreviewClick(event) {
  if (!doc.path || doc.mode !== 'preview' || !doc.editable || doc.kind !== 'markdown') return;
  const target = event.target;
  if (target.closest('a') || target.closest('.md-front-matter') || target.closest('.md-inline-editor')) return;
  const selection = window.getSelection && window.getSelection();
  if (selection && !selection.isCollapsed && String(selection)) return;
  const block = target.closest('.md-block');
  if (block) return openInlineEdit(block);
  const any = target.closest('.md-content > *');
  setDocumentMode('source', { from: any && any.dataset.srcStart !== undefined ? any.dataset.srcStart : 0 });
}

// ---- saving

function scheduleDocumentSave() {
  clearTimeout(doc.autosave);
  doc.autosave = setTimeout(() => queueDocumentSave(), DOC_AUTOSAVE_MS);
}

function queueDocumentSave() {
  clearTimeout(doc.autosave);
  docSaveChain = docSaveChain.then(runDocumentSave, runDocumentSave);
  return docSaveChain;
}

async function runDocumentSave() {
  if (!doc.path || !doc.dirty) return true;
  const generation = doc.generation;
  const path = doc.path;
  const content = docBuffer();
  doc.saving = true;
  paintDocumentChrome();
  try {
    await invoke('cmd_write_text_file', { path, content });
  } catch (e) {
    if (generation !== doc.generation) return false;
    doc.saving = false;
    docMessage(PellumErrors.text(e), 'danger');
    return false;
  }
  if (generation !== doc.generation) return false;
  doc.saving = false;
  doc.loaded = content;
  doc.baseline = content;
  recomputeDirty();
  doc.notice = '';
  doc.savedAt = new Date();
  if (doc.mode === 'preview' && !doc.inline) renderDocumentPreview({ keepScroll: true });
  if (doc.dirty) {
    docMessage('Unsaved changes', 'unsaved');
    scheduleDocumentSave();
  } else {
    docMessage(null);
    refreshDocumentReview(generation);
  }
  return !doc.dirty;
}

function documentHasUnsavedChanges() {
  return Boolean(doc.path && (doc.dirty || (doc.inline && fromEditorText(doc.inline.area.value) !== doc.inline.opened)));
}

// Cmd/Ctrl+S and the Save button; never from inside the Recall terminal.
function saveDocumentNow() {
  const active = document.activeElement;
  if (!doc.path) return Promise.resolve(false);
  if ((active && active.closest && active.closest('.xterm')) || regionCall('recallTerminalFocused') === true)
    return Promise.resolve(false);
  commitInlineEdit();
  return queueDocumentSave();
}

// ---- outside changes

function startDocumentPoll() {
  clearInterval(doc.poll);
  doc.poll = setInterval(checkOutsideChange, DOC_POLL_MS);
}

async function checkOutsideChange() {
  if (!doc.path || doc.saving || doc.inline) return;
  const generation = doc.generation;
  let text;
  try {
    text = await invoke('cmd_read_text_file', { path: doc.path });
  } catch (e) {
    const said = PellumErrors.text(e);
    if (!doc.readErrors.has(said)) {
      doc.readErrors.add(said);
      consoleWarn('could not re-read the open document', e);
    }
    return;
  }
  if (generation !== doc.generation || doc.saving || doc.inline || typeof text !== 'string') return;
  if (text === doc.loaded) return;
  if (doc.dirty) {
    if (!doc.message || doc.message.text !== 'Local edits pause refresh') docMessage('Local edits pause refresh', 'unsaved');
    return;
  }
  doc.loaded = text;
  doc.baseline = editorTextFor(text);
  setDocBuffer(doc.baseline);
  recomputeDirty();
  if (doc.mode === 'preview') renderDocumentPreview({ keepScroll: true });
  doc.notice = 'Updated externally';
  doc.message = null;
  paintDocumentChrome();
  refreshDocumentReview(generation);
}

// ---- showing and hiding

async function showDocument(path, filename, text, { mode = 'preview', editable = false, kind = 'markdown', confirmedDiscard = false } = {}) {
  if (doc.path && !confirmedDiscard && documentHasUnsavedChanges()) {
    commitInlineEdit();
    await queueDocumentSave();
    if (doc.dirty) return false;
  }
  clearTimeout(doc.autosave);
  clearInterval(doc.poll);
  doc.generation += 1;
  const generation = doc.generation;
  const body = String(text === null || text === undefined ? '' : text);
  Object.assign(doc, {
    path: String(path || ''),
    filename: filename || baseName(path),
    kind: docKind(kind),
    editable: Boolean(editable),
    mode: 'preview',
    loaded: body,
    dirty: false,
    saving: false,
    notice: '',
    message: null,
    savedAt: null,
    review: null,
    reviewShown: false,
    jsonError: null,
    inline: null,
    readErrors: new Set(),
  });
  doc.baseline = editorTextFor(body);
  setDocBuffer(doc.baseline);
  recomputeDirty();
  setText(docEl('doc-title'), documentTitle(doc.path, doc.filename, body));
  setTitle(docEl('doc-title'), doc.path);
  docEl('doc-preview').scrollTop = 0;
  renderDocumentPreview({ keepScroll: false });
  setHidden(docEl('document-pane'), false);
  consoleState.documentPath = doc.path;
  toggleClass(document.body, 'doc-open', true);
  regionCall('applyListLayout');
  if (isOverlayOpen('detail-overlay')) regionCall('closeMeetingDetail');
  paintDocumentChrome();
  if (mode === 'source' && doc.editable) setDocumentMode('source');
  startDocumentPoll();
  documentBookkeeping(generation, doc.path);
  return true;
}

async function documentBookkeeping(generation, path) {
  const current = () => generation === doc.generation;
  try {
    await invoke('cmd_set_open_artifact', { path });
  } catch (e) {
    consoleWarn('could not mark the open artifact', e);
  }
  if (!current()) return;
  await persistRecallWorkspace({ openArtifactPath: path });
  if (!current()) return;
  await loadRecentArtifacts(generation);
  if (!current()) return;
  await refreshDocumentReview(generation);
}

async function hideDocument() {
  if (!doc.path) return true;
  try {
    commitInlineEdit();
    await queueDocumentSave();
    if (doc.dirty) {
      docMessage('Unsaved changes — could not close', 'danger');
      return false;
    }
    clearTimeout(doc.autosave);
    clearInterval(doc.poll);
    doc.generation += 1;
    Object.assign(doc, { path: '', filename: '', loaded: '', baseline: '', dirty: false, notice: '', message: null, review: null, reviewShown: false, inline: null, recent: [] });
    setDocBuffer('');
    docEl('doc-preview').replaceChildren();
    paintRecentArtifacts();
    setHidden(docEl('document-pane'), true);
    consoleState.documentPath = '';
    toggleClass(document.body, 'doc-open', false);
    regionCall('applyListLayout');
    invoke('cmd_clear_open_artifact').catch((e) => consoleWarn('could not clear the open artifact', e));
    persistRecallWorkspace({ openArtifactPath: '' });
    return true;
  } catch (e) {
    docMessage(`Could not close: ${PellumErrors.text(e)}`, 'danger');
    return false;
  }
}

// Escape in the viewer: an inline edit, then Source mode, then the viewer itself.
function documentEscape() {
  if (!doc.path) return false;
  if (doc.inline) {
    cancelInlineEdit();
    return true;
  }
  if (doc.mode === 'source') {
    setDocumentMode('preview');
    return true;
  }
  hideDocument();
  return true;
}

// The access check, the read, then the viewer with the access answer.
async function openDocumentPath(path, { confirmedDiscard = false } = {}) {
  const access = (await invoke('cmd_get_text_file_access', { path })) || {};
  const text = await invoke('cmd_read_text_file', { path });
  return showDocument(path, baseName(path), text, { editable: Boolean(access.editable), kind: access.kind || 'text', confirmedDiscard });
}

async function openDocumentFile() {
  if (!shell || !shell.dialog) return false;
  let chosen;
  try {
    chosen = await shell.dialog.open({
      title: 'Open artifact file',
      multiple: false,
      filters: [{ name: 'Artifacts', extensions: ['md', 'txt', 'markdown', 'json'] }],
    });
  } catch (e) {
    consoleWarn('the open dialog failed', e);
    return false;
  }
  if (Array.isArray(chosen)) chosen = chosen[0];
  if (!chosen) return false;
  try {
    return await openDocumentPath(chosen);
  } catch (e) {
    if (doc.path) docMessage(PellumErrors.text(e), 'danger');
    else shell.dialog.message({ title: 'Open artifact file', message: PellumErrors.text(e), kind: 'error' }).catch(() => {});
    return false;
  }
}

// ---- recent strip

async function loadRecentArtifacts(generation = doc.generation) {
  let list;
  try {
    list = await invoke('cmd_recent_artifacts', { limit: DOC_RECENT_LIMIT });
  } catch (e) {
    consoleWarn('could not list recent artifacts', e);
    return;
  }
  if (generation !== doc.generation) return;
  doc.recent = Array.isArray(list) ? list.slice(0, DOC_RECENT_LIMIT) : [];
  paintRecentArtifacts();
}

function recentOpenedAt(value) {
  return PellumDuration.date(value, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function paintRecentArtifacts() {
  const strip = docEl('doc-recent');
  if (!strip) return;
  setHidden(strip, doc.recent.length === 0);
  strip.replaceChildren(
    ...doc.recent.map((entry) => {
      const row = document.createElement('div');
      row.className = 'doc-recent-entry';
      const active = entry.path === doc.path;
      toggleClass(row, 'active', active);
      const info = document.createElement('div');
      info.className = 'doc-recent-info';
      const name = document.createElement('div');
      name.className = 'doc-recent-name';
      name.setAttribute('data-i18n-skip', '');
      name.textContent = entry.filename || entry.path || '';
      name.title = entry.path || '';
      const meta = document.createElement('div');
      meta.className = 'doc-recent-meta';
      const bits = [String(entry.kind || 'text').toUpperCase(), entry.editable ? 'editable' : 'read-only'];
      if (entry.reviewAvailable) bits.push('review ready');
      const when = recentOpenedAt(entry.openedAt);
      if (when) bits.push(when);
      for (const [i, bit] of bits.entries()) {
        if (i) meta.append(' · ');
        const span = document.createElement('span');
        // The kind and the date are values, not words of the page.
        if (i === 0 || bit === when) span.setAttribute('data-i18n-skip', '');
        span.textContent = bit;
        meta.append(span);
      }
      info.append(name, meta);
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'doc-recent-open';
      const label = active ? 'Reload' : 'Open';
      button.textContent = label;
      button.addEventListener('click', async () => {
        button.disabled = true;
        button.textContent = 'Opening…';
        try {
          const shown = await openDocumentPath(entry.path, { confirmedDiscard: false });
          if (!shown) throw new Error('refused');
        } catch (e) {
          button.disabled = false;
          button.textContent = label;
          consoleWarn('could not reopen an artifact', e);
          docMessage('Could not reopen artifact', 'warning');
        }
      });
      row.append(info, button);
      return row;
    }),
  );
}

// ---- review, revert, editable copy

async function refreshDocumentReview(generation = doc.generation) {
  if (!doc.path) return;
  try {
    const review = await invoke('cmd_get_text_file_review', { path: doc.path });
    if (generation !== doc.generation) return;
    doc.review = review && typeof review === 'object' ? review : null;
  } catch (e) {
    if (generation !== doc.generation) return;
    doc.review = null;
  }
  paintDocumentChrome();
}

function paintReview() {
  const panel = docEl('doc-review');
  if (!panel) return;
  const review = doc.review;
  const shown = Boolean(doc.reviewShown && review && review.available);
  setHidden(panel, !shown);
  if (!shown) return;
  setText(docEl('doc-review-label'), review.snapshotLabel || 'Latest snapshot');
  setText(docEl('doc-review-before'), review.beforePreview || '');
  setText(docEl('doc-review-current'), review.currentPreview || '');
}

async function revertDocument() {
  if (!doc.path || !doc.editable || doc.saving) return;
  const generation = doc.generation;
  let yes = false;
  try {
    yes = await shell.dialog.message({
      title: 'Revert to Snapshot',
      message: 'Restore the most recent snapshot for this artifact?\nYour current file contents will be replaced.',
      kind: 'warning',
      buttons: 'yesNo',
    });
  } catch (e) {
    consoleWarn('the confirmation dialog failed', e);
    return;
  }
  if (yes !== true || generation !== doc.generation) return;
  clearTimeout(doc.autosave);
  doc.saving = true;
  paintDocumentChrome();
  try {
    await invoke('cmd_restore_text_file_snapshot', { path: doc.path });
    const text = await invoke('cmd_read_text_file', { path: doc.path });
    if (generation !== doc.generation) return;
    doc.saving = false;
    doc.loaded = String(text);
    doc.baseline = editorTextFor(doc.loaded);
    setDocBuffer(doc.baseline);
    recomputeDirty();
    doc.notice = 'Reverted to snapshot';
    doc.message = null;
    renderDocumentPreview({ keepScroll: true });
    paintDocumentChrome();
    refreshDocumentReview(generation);
  } catch (e) {
    if (generation !== doc.generation) return;
    doc.saving = false;
    consoleWarn('revert failed', e);
    docMessage('Revert failed', 'warning');
  }
}

async function promoteDocument() {
  if (!doc.path || doc.editable) return;
  const kind = doc.kind;
  try {
    const copy = await invoke('cmd_promote_text_file_to_artifact', { path: doc.path });
    const shown = await showDocument(copy.path, baseName(copy.path), copy.content, { editable: true, kind });
    if (!shown) return;
    setDocumentMode('source');
    docMessage('Editable copy ready', '');
  } catch (e) {
    consoleWarn('promote failed', e);
    docMessage('Promote failed', 'warning');
  }
}

// A draft the palette created: open it to write, and refresh the list either way.
async function onArtifactCreated(payload) {
  const p = payload || {};
  if (p.path && typeof p.content === 'string') {
    const detailOpen = isOverlayOpen('detail-overlay');
    const shown = await showDocument(p.path, baseName(p.path), p.content, { mode: 'source', editable: true, kind: 'markdown' });
    if (shown && detailOpen) docMessage(`Created ${String(p.templateKind || 'debrief-memo').replace(/-/g, ' ')} draft`, '');
  }
  regionCall('loadMeetings', { keepScroll: true });
}

function wireDocumentViewer() {
  const pane = docEl('document-pane');
  if (!pane) return;
  docEl('doc-close').addEventListener('click', () => hideDocument());
  docEl('doc-preview-btn').addEventListener('click', () => setDocumentMode('preview'));
  docEl('doc-source-btn').addEventListener('click', () => setDocumentMode('source'));
  docEl('doc-save').addEventListener('click', () => {
    commitInlineEdit();
    queueDocumentSave();
  });
  docEl('doc-revert').addEventListener('click', () => revertDocument());
  docEl('doc-review-btn').addEventListener('click', () => {
    doc.reviewShown = !doc.reviewShown;
    paintDocumentChrome();
  });
  docEl('doc-promote').addEventListener('click', () => promoteDocument());
  docEl('doc-preview').addEventListener('click', onPreviewClick);
  const editor = docEditor();
  editor.addEventListener('input', () => {
    doc.buffer = fromEditorText(editor.value);
    recomputeDirty();
    doc.notice = '';
    doc.message = null;
    paintDocumentChrome();
    scheduleDocumentSave();
  });
  editor.addEventListener('blur', () => {
    if (doc.dirty) queueDocumentSave();
  });
  listen('palette:artifact-created', (e) => onArtifactCreated(e && e.payload));
  paintDocumentChrome();
}

wireDocumentViewer();

provide({
  renderMarkdownInto,
  openRenderedLink,
  setDocumentStatus,
  documentHasUnsavedChanges,
  saveDocumentNow,
  showDocument,
  hideDocument,
  documentEscape,
  openDocumentPath,
  openDocumentFile,
});
