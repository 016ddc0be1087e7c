// The visual form of right-to-left queries, in plain node: no browser, no server.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { has_rtl_letters, visual_order, visual_query, reading_order } from '../../static/js/bidi.js';

// expected: the second query the page sends, null when it sends none.
const CASES = [
  // The form in which the index holds the Word fixture's heading.
  { name: 'pure Hebrew', input: 'הפקולטה לפיסיקה', expected: 'הקיסיפל הטלוקפה' },
  { name: 'Hebrew word', input: 'שלום', expected: 'םולש' },
  { name: 'Hebrew with a number', input: 'פרק 12', expected: '12 קרפ' },
  { name: 'Hebrew with a decimal number first', input: '3.14 הוא פאי', expected: 'יאפ אוה 3.14' },
  { name: 'Hebrew with a date', input: 'נכתב ב-17/2/2022', expected: '17/2/2022-ב בתכנ' },
  { name: 'Hebrew with an English word', input: 'ספריית numpy בפייתון', expected: 'ןותייפב numpy תיירפס' },
  { name: 'Hebrew with two English words', input: 'הפונקציה curve fit מתאימה', expected: 'המיאתמ curve fit היצקנופה' },
  { name: 'English word of letters, digits and an underscore', input: 'קובץ r2_score כאן', expected: 'ןאכ r2_score ץבוק' },
  { name: 'English accent kept on its letter', input: 'קפה cafe\u0301 טוב', expected: 'בוט cafe\u0301 הפק' },
  { name: 'letters outside the basic plane stay whole', input: 'שטף 𝑑Φ', expected: '𝑑Φ ףטש' },
  // שָׁלוֹם: shin with qamats and shin dot, lamed, vav with holam, final mem.
  { name: 'niqqud marks kept with their letter', input: 'ש\u05B8\u05C1לו\u05B9ם', expected: 'םו\u05B9לש\u05B8\u05C1' },
  { name: 'Arabic', input: 'مرحبا بالعالم', expected: 'ملاعلاب ابحرم' },
  { name: 'English only', input: 'laws of motion', expected: null },
  { name: 'English with punctuation', input: 'np.argmax()', expected: null },
  { name: 'digits only', input: '17/2/2022', expected: null },
  { name: 'empty', input: '', expected: null },
  { name: 'a single Hebrew letter is its own visual form', input: 'ב', expected: null },
];

test('the visual form of a query, and when there is none', async (t) => {
  for (const { name, input, expected } of CASES) {
    await t.test(name, () => {
      assert.equal(visual_query(input), expected);
      assert.equal(has_rtl_letters(input), expected !== null || input === 'ב');
    });
  }
});

test('the transform turns the visual form back into reading order', async (t) => {
  for (const { name, input } of CASES) {
    await t.test(name, () => assert.equal(reading_order(visual_order(input)), input));
  }
});
