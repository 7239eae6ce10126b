// The Recall chat stream's frame contract at run time: the same table as
// contracts/recall-chat.json (the tests hold the two equal), and the check every frame
// passes before the chat shows anything of it. Frames from an outside assistant's
// command line arrive here unchecked, so nothing about them is assumed.
export const OrvaneRecallContract = (function (root) {
  // contracts/recall-chat.json, field for field.
  const FIELDS = Object.freeze({
    text: Object.freeze({ text: 'string' }),
    thinking: Object.freeze({}),
    stream_event: Object.freeze({ event: 'object' }),
    assistant: Object.freeze({ message: 'object' }),
    result: Object.freeze({ 'result?': 'string', 'subtype?': 'string', 'error?': 'string' }),
  });
  const IGNORED = Object.freeze(['system', 'user', 'rate_limit_event', 'keep_alive']);
  const TYPES = Object.freeze(Object.keys(FIELDS));

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  function fits(value, kind) {
    if (kind === 'string') return typeof value === 'string';
    if (kind === 'object') return isRecord(value);
    return false;
  }

  // 'valid', 'invalid' (not a frame, or a field missing or of the wrong kind),
  // 'ignored' (a provider type the chat drops) or 'unknown' (a type outside the table).
  function validate(value) {
    if (!isRecord(value) || typeof value.type !== 'string') return 'invalid';
    if (IGNORED.includes(value.type)) return 'ignored';
    if (!own(FIELDS, value.type)) return 'unknown';
    for (const [key, kind] of Object.entries(FIELDS[value.type])) {
      const optional = key.endsWith('?');
      const name = optional ? key.slice(0, -1) : key;
      if (!own(value, name) || value[name] === undefined) {
        if (optional) continue;
        return 'invalid';
      }
      if (!fits(value[name], kind)) return 'invalid';
    }
    return 'valid';
  }

  return Object.freeze({ types: TYPES, fields: FIELDS, ignored: IGNORED, validate });
})(typeof window !== 'undefined' ? window : globalThis);
