// A tiny PDF writer for test documents: one line of Helvetica text per page, a correct
// cross-reference table, nothing else. Text is Latin-1 (WinAnsi); other characters become '?'.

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

// Returns a Buffer holding a valid PDF whose page i shows page_texts[i].
export function make_pdf(page_texts) {
  const objects = [];  // objects[n - 1] is the body of object n
  const page_count = page_texts.length;
  const first_page = 4;
  objects.push('<< /Type /Catalog /Pages 2 0 R >>');
  const kids = page_texts.map((_, i) => `${first_page + 2 * i} 0 R`).join(' ');
  objects.push(`<< /Type /Pages /Kids [${kids}] /Count ${page_count} >>`);
  objects.push('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  page_texts.forEach((text, i) => {
    const content = `BT /F1 14 Tf 56 720 Td ${pdf_string(text)} Tj ET`;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ` +
      `/Resources << /Font << /F1 3 0 R >> >> /Contents ${first_page + 2 * i + 1} 0 R >>`);
    objects.push(`<< /Length ${Buffer.byteLength(content, 'latin1')} >>\nstream\n${content}\nendstream`);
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
  let xref = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) xref += `${String(offset).padStart(10, '0')} 00000 n \n`;
  parts.push(xref);
  parts.push(`trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`);
  return Buffer.from(parts.join(''), 'latin1');
}
