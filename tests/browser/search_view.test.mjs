// Merging the answers to a query and to its visual form, in plain node: no browser, no server.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { merge_results, group_results } from '../../static/js/search_view.js';

const result = (path, page, snippet = '') => ({ path, name: path, folder: 'f', page, snippet });

test('one result per page of a document, the query\'s own results first', async (t) => {
  const cases = [
    { name: 'no visual answer', logical: [result('a', 1), result('b', 2)], visual: [], expected: ['a 1', 'b 2'] },
    { name: 'visual results after, marked', logical: [result('b', 2)], visual: [result('a', 1)], expected: ['b 2', 'a 1 visual'] },
    { name: 'a page both found stays the query\'s own', logical: [result('a', 1)], visual: [result('a', 1), result('a', 3)], expected: ['a 1', 'a 3 visual'] },
    { name: 'same page number in another document is another result', logical: [result('a', 1)], visual: [result('b', 1)], expected: ['a 1', 'b 1 visual'] },
    { name: 'only visual results', logical: [], visual: [result('a', 2), result('a', 1)], expected: ['a 2 visual', 'a 1 visual'] },
    { name: 'entries without a path are left out', logical: [null, { page: 1 }], visual: [42, result('a', 1)], expected: ['a 1 visual'] },
  ];
  for (const { name, logical, visual, expected } of cases) {
    await t.test(name, () => {
      const merged = merge_results(logical, visual).map((r) => `${r.path} ${r.page}${r.visual ? ' visual' : ''}`);
      assert.deepEqual(merged, expected);
    });
  }
});

test('a result found in visual form shows its snippet in reading order, the others as sent', () => {
  const merged = merge_results([result('a', 1, 'הקיסיפל הטלוקפה')], [result('a', 2, 'הקיסיפל הטלוקפה')]);
  const [group] = group_results(merged);
  assert.deepEqual(group.hits.map((hit) => [hit.page, hit.visual, hit.snippet]),
    [[1, false, 'הקיסיפל הטלוקפה'], [2, true, 'הפקולטה לפיסיקה']]);
});
