// The page's handling of "/find" answers, in plain node: no browser, no server.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  append_documents, find_documents, find_totals, has_more, snippet_runs, suggested_query,
  typed_terms,
} from '../../static/js/find_results.js';

const answer = (documents, totals = {}) => ({
  total_pages: 7, total_documents: 3, exact_totals: true, ...totals, documents,
});
const doc = (path, pages = [{ page: 1, snippet: 'x', snippet_parts: ['x'] }]) =>
  ({ path, name: `${path}.pdf`, folder: 'f', page_count: pages.length, pages });

test('snippets come as runs, the words that matched marked', async (t) => {
  const cases = [
    { name: 'plain, mark, plain', page: { snippet_parts: ['a ', 'הבית', ' b'] },
      runs: [['a ', false], ['הבית', true], [' b', false]] },
    { name: 'a mark first', page: { snippet_parts: ['', 'tape', ' drive'] },
      runs: [['tape', true], [' drive', false]] },
    { name: 'marks side by side', page: { snippet_parts: ['', 'a', ' ', 'b', ''] },
      runs: [['a', true], [' ', false], ['b', true]] },
    { name: 'no pieces: the plain snippet', page: { snippet: 'plain' }, runs: [['plain', false]] },
    { name: 'nothing at all', page: {}, runs: [['', false]] },
  ];
  for (const { name, page, runs } of cases) {
    await t.test(name, () => assert.deepEqual(
      snippet_runs(page).map((run) => [run.text, run.marked]), runs));
  }
});

test('documents keep the server order, and load more appends without repeating one', () => {
  const first = find_documents(answer([doc('a'), null, { name: 'no path' }, doc('b')]));
  assert.deepEqual(first.map((d) => d.path), ['a', 'b']);
  assert.equal(first[0].page_count, 1);
  assert.deepEqual(first[0].pages, [{ page: 1, runs: [{ text: 'x', marked: false }] }]);
  const more = append_documents(first, answer([doc('b'), doc('c')]));
  assert.deepEqual(more.map((d) => d.path), ['a', 'b', 'c']);
});

test('totals, and whether more documents wait on the server', async (t) => {
  assert.deepEqual(find_totals(answer([])), { pages: 7, documents: 3, exact: true });
  assert.deepEqual(find_totals({}), { pages: 0, documents: 0, exact: true });
  const cases = [
    { name: 'fewer shown than found', shown: 2, totals: {}, more: true },
    { name: 'all shown', shown: 3, totals: {}, more: false },
    { name: 'the count stopped early', shown: 3, totals: { exact_totals: false }, more: true },
    { name: 'nothing found', shown: 0, totals: { total_documents: 0, exact_totals: false },
      more: false },
  ];
  for (const { name, shown, totals, more } of cases) {
    await t.test(name, () => assert.equal(has_more(shown, answer([], totals)), more));
  }
});

test('the terms as typed: words, exact phrases and exclusions', () => {
  const terms = [
    { text: 'tape', phrase: false, excluded: false },
    { text: 'magnetic tape', phrase: true, excluded: false },
    { text: 'old', phrase: false, excluded: true },
    { text: 'בית ספר', phrase: true, excluded: true },
    { text: '', phrase: false, excluded: false },
  ];
  assert.deepEqual(typed_terms({ query: { terms } }),
    { words: ['tape'], phrases: ['magnetic tape'], excluded: ['old', '"בית ספר"'] });
  assert.deepEqual(typed_terms({}), { words: [], phrases: [], excluded: [] });
});

test('documents found by their fields keep them, and one on no page is shown at its first', () => {
  const title = { field: 'title', text: 'The ragged2e package' };
  const [by_title, by_name, by_pages, odd] = find_documents(answer([
    { ...doc('a', []), page_count: 0, matched: [{ field: 'name', text: 'a.pdf' }, title] },
    { ...doc('b'), matched: [{ field: 'name', text: 'b.pdf' }] },
    doc('c'),
    { ...doc('d', []), page_count: 0, matched: [{ field: 'colour', text: 'x' }, 'junk'] },
  ]));
  assert.deepEqual(by_title.matched, [{ field: 'name', text: 'a.pdf' }, title]);
  assert.deepEqual(by_title.pages,
    [{ page: 1, runs: [{ text: 'The ragged2e package', marked: false }] }],
    'the title stands for the snippet');
  assert.deepEqual(by_name.pages, [{ page: 1, runs: [{ text: 'x', marked: false }] }],
    'a document with pages keeps its own');
  assert.deepEqual(by_pages.matched, []);
  assert.deepEqual([odd.matched, odd.pages], [[], []], 'unknown fields are passed over');
});

test('the suggested spelling, when the server sends one', () => {
  assert.equal(suggested_query({ did_you_mean: 'magnetic tape' }), 'magnetic tape');
  assert.equal(suggested_query({}), '');
  assert.equal(suggested_query({ did_you_mean: 7 }), '');
  assert.equal(suggested_query(null), '');
});
