// Grouping the server's search answer and cutting the query into the words to mark, in plain
// node: no browser, no server.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { group_results, query_words } from '../../static/js/search_view.js';

const result = (path, page, snippet = '') => ({ path, name: path, folder: 'f', page, snippet });
const shape = (groups) =>
  groups.map((group) => `${group.path}: ${group.hits.map((hit) => hit.page).join(' ')}`);

test('one group per document in the order of the answer, its pages in page order', async (t) => {
  const cases = [
    { name: 'one document', results: [result('a', 3), result('a', 1)], expected: ['a: 1 3'] },
    { name: 'documents keep their first place',
      results: [result('b', 2), result('a', 1), result('b', 1)], expected: ['b: 1 2', 'a: 1'] },
    { name: 'the same page number in another document',
      results: [result('a', 1), result('b', 1)], expected: ['a: 1', 'b: 1'] },
    { name: 'entries without a path are left out',
      results: [null, { page: 1 }, 42, result('a', 2)], expected: ['a: 2'] },
    { name: 'nothing found', results: [], expected: [] },
  ];
  for (const { name, results, expected } of cases) {
    await t.test(name, () => assert.deepEqual(shape(group_results(results)), expected));
  }
});

test('snippets are shown as the server sent them, right-to-left ones included', () => {
  const [group] = group_results([
    result('a', 2, 'הפקולטה לפיסיקה 2024'), result('a', 1, 'laws of motion'),
    { path: 'a', page: 3 },
  ]);
  assert.deepEqual(group.hits.map((hit) => [hit.page, hit.snippet]),
    [[1, 'laws of motion'], [2, 'הפקולטה לפיסיקה 2024'], [3, '']]);
});

test('the words of a query, as the index cuts them', async (t) => {
  const cases = [
    { name: 'Hebrew phrase', input: 'הפקולטה לפיסיקה', expected: ['הפקולטה', 'לפיסיקה'] },
    { name: 'niqqud splits a word, as in the index', input: 'ש\u05B8\u05C1לו\u05B9ם',
      expected: ['ש', 'לו', 'ם'] },
    { name: 'Hebrew with a number and a Latin word', input: 'פרק 12 numpy',
      expected: ['פרק', '12', 'numpy'] },
    { name: 'letter case folded', input: 'Laws OF', expected: ['laws', 'of'] },
    { name: 'punctuation separates', input: 'np.argmax()', expected: ['np', 'argmax'] },
  ];
  for (const { name, input, expected } of cases) {
    await t.test(name, () => assert.deepEqual([...query_words(input)], expected));
  }
});
