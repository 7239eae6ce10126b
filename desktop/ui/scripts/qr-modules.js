// The QR symbol of a link as rows of dark modules, over the shipped QR generator: level
// M, the smallest version that fits, the text's UTF-8 bytes in byte mode.
export const PellumQR = (function () {
  function modules(text) {
    if (typeof window.qrcode !== 'function') throw new Error('The QR code generator is not on this page.');
    // The generator reads one byte per character: hand it the UTF-8 bytes that way.
    const bytes = new TextEncoder().encode(String(text));
    let binary = '';
    for (const b of bytes) binary += String.fromCharCode(b);
    const qr = window.qrcode(0, 'M');
    qr.addData(binary, 'Byte');
    qr.make();
    const count = qr.getModuleCount();
    const rows = [];
    for (let r = 0; r < count; r++) {
      const row = [];
      for (let c = 0; c < count; c++) row.push(qr.isDark(r, c));
      rows.push(row);
    }
    return rows;
  }

  return Object.freeze({ modules });
})();
