// The page's language in plain node: which language a browser gets, the texts of each, and the
// writing direction.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  preferred_language, set_language, direction, language, languages, t,
} from '../../static/js/i18n.js';
import { en } from '../../static/js/texts/en.js';
import { he } from '../../static/js/texts/he.js';

test('a browser gets the first language it asks for that the page has, else English', async (t) => {
  const cases = [
    { name: 'Hebrew first', tags: ['he-IL', 'en-US'], expected: 'he' },
    { name: "Hebrew's old code", tags: ['iw'], expected: 'he' },
    { name: 'one the page lacks, then English', tags: ['fr-FR', 'en-GB', 'he'], expected: 'en' },
    { name: 'only ones the page lacks', tags: ['fr', 'de'], expected: 'en' },
    { name: 'none', tags: [], expected: 'en' },
  ];
  for (const { name, tags, expected } of cases) {
    await t.test(name, () => assert.equal(preferred_language(tags), expected));
  }
});

test('Hebrew is written right to left, English left to right', () => {
  assert.deepEqual(languages, ['en', 'he']);
  assert.deepEqual(languages.map(direction), ['ltr', 'rtl']);
});

test('the texts follow the language set, and a language the page lacks is English', () => {
  try {
    assert.equal(set_language('he'), 'he');
    assert.equal(t('tab_library'), he.tab_library);
    assert.equal(set_language('fr'), 'en');
    assert.equal(language(), 'en');
    assert.equal(t('tab_library'), en.tab_library);
    assert.equal(t('docs_count', { n: 1 }), '1 document');
    assert.equal(t('docs_count', { n: 1200 }), '1,200 documents');
  } finally {
    set_language('en');
  }
});

test('every Hebrew text stands for an English one', () => {
  const base = (key) => key.replace(/_(zero|one|two|few|many|other)$/, '');
  const missing = Object.keys(he)
    .filter((key) => en[key] === undefined && en[base(key)] === undefined);
  assert.deepEqual(missing, []);
});
