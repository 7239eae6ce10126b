// The one way a page writes the clipboard. The promise settles once the text is there,
// or rejects with the browser's refusal (no clipboard, no permission, a focus rule).
export function copyText(text) {
  try {
    if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function')
      return Promise.reject(new Error('The clipboard is not available here.'));
    return navigator.clipboard.writeText(String(text));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Copies a text that is still being made: the clipboard may be written only while a
// click is handled, so the write starts there and the text follows. `promised` gives
// the text, or nothing when there is none (which rejects).
export function copyPromised(promised) {
  try {
    if (typeof ClipboardItem === 'function' && navigator.clipboard && typeof navigator.clipboard.write === 'function') {
      const blob = promised.then((text) => {
        if (!text) throw new Error('nothing to copy');
        return new Blob([text], { type: 'text/plain' });
      });
      // The clipboard may give up before it reads the text: the refusal is its answer,
      // never an unhandled error of the page.
      blob.catch(() => {});
      return navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
    }
  } catch {
    // The plain write below.
  }
  return promised.then((text) => {
    if (!text) throw new Error('nothing to copy');
    return copyText(text);
  });
}
