// Right-to-left text as some PDF producers store it. Word, LibreOffice, Typst and XeLaTeX place
// Hebrew glyphs in visual order, so the text read out of their files runs backwards on every
// line ("הקיסיפל הטלוקפה" for "הפקולטה לפיסיקה"), while Latin words and numbers inside a line
// keep their own order. The index holds that text as read, so the page also searches for the
// query in this visual form and turns what it finds back into reading order.

// Hebrew, Arabic and their presentation forms: the letters that make a query right-to-left.
const RTL_BLOCKS = '\\u0590-\\u05FF\\uFB1D-\\uFB4F\\u0600-\\u06FF\\u0750-\\u077F\\u08A0-\\u08FF\\uFB50-\\uFDFF\\uFE70-\\uFEFF';
const RTL_BASE = new RegExp(`^[${RTL_BLOCKS}]`, 'u');
const RTL_LETTER = new RegExp(`(?=\\p{L})[${RTL_BLOCKS}]`, 'u');

// A base character with the combining marks after it (niqqud, harakat, accents): reversing
// moves such a cluster as a whole, so every mark stays on its own letter.
const CLUSTER = /\P{M}\p{M}*|\p{M}+/gu;
const LTR_BASE = /^[\p{L}\p{N}]/u;
const NUMBER_BASE = /^\p{N}/u;

// 'ltr' for Latin (and every other left-to-right) letters and for digits, Arabic-Indic ones
// included, since numbers read left to right in right-to-left text too; 'rtl' for the rest of
// the Hebrew and Arabic blocks; 'neutral' for spaces, punctuation and symbols.
function cluster_kind(cluster) {
  if (NUMBER_BASE.test(cluster)) return 'ltr';
  if (RTL_BASE.test(cluster)) return 'rtl';
  return LTR_BASE.test(cluster) ? 'ltr' : 'neutral';
}

// True when text holds at least one Hebrew or Arabic letter.
export function has_rtl_letters(text) {
  return RTL_LETTER.test(text);
}

// The text reversed character by character (each letter with its marks), then each maximal run
// of left-to-right characters put back in reading order: a run goes from a left-to-right
// character to the last one before the next right-to-left character, with the spaces and
// punctuation between them. The transform is its own inverse: applied to text in visual form it
// gives the reading order back.
export function visual_order(text) {
  const clusters = (text.match(CLUSTER) || []).reverse();
  const kinds = clusters.map(cluster_kind);
  const out = [];
  for (let i = 0; i < clusters.length;) {
    if (kinds[i] !== 'ltr') {
      out.push(clusters[i]);
      i += 1;
      continue;
    }
    let end = i;
    for (let j = i; j < clusters.length && kinds[j] !== 'rtl'; j++) if (kinds[j] === 'ltr') end = j;
    for (let j = end; j >= i; j--) out.push(clusters[j]);
    i = end + 1;
  }
  return out.join('');
}

export const reading_order = visual_order;

// The second query to send for query, or null when none is needed: no right-to-left letter,
// or a visual form that is the query itself (a single letter, say).
export function visual_query(query) {
  if (!has_rtl_letters(query)) return null;
  const visual = visual_order(query);
  return visual === query ? null : visual;
}
