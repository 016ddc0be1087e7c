// A tiny PDF writer for test documents: one line of Helvetica text per page, its widths, a
// correct cross-reference table, nothing else. Text is Latin-1 (WinAnsi); other characters become
// '?'.

function pdf_string(text) {
  let out = '(';
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (ch === '(' || ch === ')' || ch === '\\') out += '\\' + ch;
    else if (code < 0x20 || code > 0xff) out += '?';
    else out += ch;
  }
  return out + ')';
}

// Helvetica's advance widths for the characters 32 to 126, from Adobe's metrics. Without them a
// viewer and MuPDF measure the text differently, and highlights slide off their words.
const HELVETICA_WIDTHS = [
  278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // space to /
  556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 to ?
  1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ to O
  667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P to _
  333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // ` to o
  556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,       // p to ~
];

// Returns a Buffer holding a valid PDF whose page i shows page_texts[i]: one line of text near
// the top, or, for an array of [text, y] pairs, each text on a line of its own at y points from
// the page's bottom. `info` names entries of its document information ({ Title: '...' }).
export function make_pdf(page_texts, info = {}) {
  const objects = [];  // objects[n - 1] is the body of object n
  const page_count = page_texts.length;
  const first_page = 4;
  objects.push('<< /Type /Catalog /Pages 2 0 R >>');
  const kids = page_texts.map((_, i) => `${first_page + 2 * i} 0 R`).join(' ');
  objects.push(`<< /Type /Pages /Kids [${kids}] /Count ${page_count} >>`);
  objects.push('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding ' +
    `/FirstChar 32 /LastChar 126 /Widths [${HELVETICA_WIDTHS.join(' ')}] >>`);
  page_texts.forEach((text, i) => {
    const lines = Array.isArray(text) ? text : [[text, 720]];
    const content = lines.map(([line, y]) => `BT /F1 14 Tf 56 ${y} Td ${pdf_string(line)} Tj ET`)
      .join('\n');
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ` +
      `/Resources << /Font << /F1 3 0 R >> >> /Contents ${first_page + 2 * i + 1} 0 R >>`);
    const length = Buffer.byteLength(content, 'latin1');
    objects.push(`<< /Length ${length} >>\nstream\n${content}\nendstream`);
  });

  const parts = ['%PDF-1.4\n%\xe2\xe3\xcf\xd3\n'];
  const offsets = [];
  let length = Buffer.byteLength(parts[0], 'latin1');
  objects.forEach((body, i) => {
    const text = `${i + 1} 0 obj\n${body}\nendobj\n`;
    offsets.push(length);
    parts.push(text);
    length += Buffer.byteLength(text, 'latin1');
  });
  const entries = Object.entries(info).map(([name, value]) => `/${name} ${pdf_string(value)}`);
  const info_ref = entries.length ? ` /Info ${objects.length + 1} 0 R` : '';
  if (entries.length) {
    const text = `${objects.length + 1} 0 obj\n<< ${entries.join(' ')} >>\nendobj\n`;
    offsets.push(length);
    parts.push(text);
    length += Buffer.byteLength(text, 'latin1');
  }
  const count = offsets.length;
  let xref = `xref\n0 ${count + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) xref += `${String(offset).padStart(10, '0')} 00000 n \n`;
  parts.push(xref);
  parts.push(`trailer\n<< /Size ${count + 1} /Root 1 0 R${info_ref} >>\n` +
    `startxref\n${length}\n%%EOF\n`);
  return Buffer.from(parts.join(''), 'latin1');
}
