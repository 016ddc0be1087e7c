// The library as the page keeps it, in plain node: the folder tree made from the server's
// compact list, and the rows the tree lists, open folders and filter matches.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  library_of, regrouped, place_of, first_open_folders, tree_rows, sorted_matches, match_rows,
} from '../../static/js/library_tree.js';

// "/library_list" answers: one document (listed twice, as a library folder named twice lists
// it), and the one before the first scan.
const TREE = { ready: true, folders: ['/l/a/'], labels: ['a'], files: [0, 'x.pdf', 0, 'x.pdf'] };
const NO_TREE = { ready: false, folders: [], labels: [], files: [] };

test('the library keeps each path once and knows whether a scan wrote it', () => {
  const library = library_of(TREE, ['/l']);
  assert.deepEqual([...library.paths], ['/l/a/x.pdf']);
  assert.equal(library.ready, true);
  assert.equal(library.root.count, 1);
  const before_first_scan = library_of(NO_TREE, ['/l']);
  assert.deepEqual([before_first_scan.ready, before_first_scan.paths.size], [false, 0]);
  assert.deepEqual([library_of(null).ready, library_of('junk').paths.size], [false, 0]);
});


// A "/library_list" answer for `paths`, each folder labelled `label`, as the server lists them.
function listing(paths, label = 'd') {
  const folders = [];
  const files = [];
  for (const path of paths) {
    const cut = path.lastIndexOf('/') + 1;
    if (!folders.includes(path.slice(0, cut))) folders.push(path.slice(0, cut));
    files.push(folders.indexOf(path.slice(0, cut)), path.slice(cut));
  }
  return { ready: true, folders, labels: folders.map(() => label), files };
}

const shape = (node) => (node.type === 'file' ? node.name
  : `${node.name}${node.count}(${node.children.map(shape).join(' ')})`);

test('two library folders get a node each, and filter matches show their folder', () => {
  const data = listing(['/w/Reports/a.pdf', '/e/Reports/b.pdf', '/e/c.pdf', '/x/elsewhere.pdf']);
  const library = library_of(data, ['/w', '/e']);
  assert.deepEqual(library.root.children.map(shape),
    ['w1(Reports1(a.pdf))', 'e2(Reports1(b.pdf) c.pdf)']);
  assert.deepEqual(library.flat.map((e) => place_of(library, e)),
    ['w/Reports', 'e/Reports', 'e', 'd']);
  assert.equal(library.paths.size, 4, 'a document outside every folder still counts');
  const one = library_of(data, ['/w']);
  assert.deepEqual(one.root.children.map(shape), ['Reports1(a.pdf)'],
    'one folder: its contents at the top');
  assert.equal(place_of(one, one.flat[0]), 'w/Reports');
  const same_names = library_of(data, ['/a/lib', '/b/lib']);
  assert.deepEqual(same_names.root.children.map((n) => n.name), []);
  assert.deepEqual(library_of(listing(['/a/lib/1.pdf', '/b/lib/2.pdf']), ['/a/lib', '/b/lib'])
    .root.children.map((n) => n.name), ['/a/lib', '/b/lib']);
  // New folders group the same documents again, without reading them again.
  const again = regrouped(library, ['/e']);
  assert.equal(again.flat, library.flat);
  assert.deepEqual(again.root.children.map(shape), ['Reports1(b.pdf)', 'c.pdf']);
});

test('the library is made from the compact list whatever its folders look like', async (t) => {
  const cases = [
    { name: 'folders within folders, in the order of their first document',
      list: listing(['/l/b/x/1.pdf', '/l/a/2.pdf', '/l/b/3.pdf', '/l/4.pdf']), roots: ['/l'],
      tree: ['b2(x1(1.pdf) 3.pdf)', 'a1(2.pdf)', '4.pdf'], places: ['l/b/x', 'l/a', 'l/b', 'l'] },
    { name: 'a drive as the library folder',
      list: listing(['C:/1.pdf', 'C:/Books/2.pdf']), roots: ['C:/'],
      tree: ['1.pdf', 'Books1(2.pdf)'], places: ['C:', 'C:/Books'] },
    { name: 'a folder written with backslashes',
      list: listing(['C:/Lib/a/1.pdf']), roots: ['C:\\Lib'], tree: ['a1(1.pdf)'],
      places: ['Lib/a'] },
    { name: 'a folder that only begins like the library folder',
      list: listing(['/l/a.pdf', '/l2/b.pdf']), roots: ['/l'], tree: ['a.pdf'],
      places: ['l', 'd'] },
    { name: 'a name that differs from the end of its path, and entries that cannot be read',
      list: { ready: true, folders: ['/l/', 7], labels: ['l'],
        files: [0, ['shown.pdf', 'stored.pdf'], 0, 'b.pdf', 5, 'far.pdf', 'x', 'y', 1, 'c.pdf',
          0, { n: 1 }, 0, 'b.pdf', 0] },
      roots: ['/l'], tree: ['shown.pdf', 'b.pdf'], places: ['l', 'l'],
      paths: ['/l/stored.pdf', '/l/b.pdf'] },
    { name: 'no library folders yet', list: listing(['/l/a.pdf']), roots: [], tree: [],
      places: ['d'] },
    { name: 'not a list at all', list: 'junk', roots: ['/l'], tree: [], places: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const library = library_of(c.list, c.roots);
      assert.deepEqual(library.root.children.map(shape), c.tree);
      assert.deepEqual(library.flat.map((e) => place_of(library, e)), c.places);
      if (c.paths) assert.deepEqual([...library.paths], c.paths);
      assert.equal(library.root.count, library.root.children.reduce(
        (n, node) => n + (node.type === 'file' ? 1 : node.count), 0));
    });
  }
});


// Rows as `kind name depth`, the name of a folder or a document.
const row_text = (row) => {
  const node = row.kind === 'match' ? row.entry : row.node;
  return `${row.kind} ${node.name} ${row.depth}`;
};

test('the tree lists folders first, by name with numbers by value, and open ones inside', () => {
  const paths = ['/l/b/10.pdf', '/l/b/9.pdf', '/l/a/x.pdf', '/l/Z.pdf', '/l/b/c/d.pdf',
    '/l/B2/e.pdf'];
  const library = library_of(listing(paths), ['/l']);
  assert.deepEqual(tree_rows(library, new Set()).map(row_text),
    ['folder a 0', 'folder b 0', 'folder B2 0', 'file Z.pdf 0']);
  const b = tree_rows(library, new Set()).find((row) => row.node.name === 'b');
  const rows = tree_rows(library, new Set([b.node.key]));
  assert.deepEqual(rows.map(row_text), ['folder a 0', 'folder b 0', 'folder c 1', 'file 9.pdf 1',
    'file 10.pdf 1', 'folder B2 0', 'file Z.pdf 0']);
  assert.deepEqual(rows.map((row) => row.parent?.key ?? null),
    [null, null, 'd:/b', 'd:/b', 'd:/b', null, null]);
  assert.deepEqual(rows.map((row) => row.open), [false, true, false, undefined, undefined, false,
    undefined]);
  assert.equal(new Set(rows.map((row) => row.key)).size, rows.length, 'each row has its own key');
});

test('a lone top folder starts open, several do not', () => {
  assert.deepEqual(first_open_folders(library_of(listing(['/l/a/x.pdf', '/l/y.pdf']), ['/l'])),
    ['/a']);
  assert.deepEqual(first_open_folders(library_of(listing(['/w/x.pdf', '/e/y.pdf']), ['/w', '/e'])),
    []);
  assert.deepEqual(first_open_folders(library_of(NO_TREE, ['/l'])), []);
});

test('the filter lists the documents whose names hold its text, by name and then by folder', () => {
  const library = library_of(listing(['/w/Reports/Notes.pdf', '/e/notes2.pdf', '/e/Other.pdf',
    '/e/notes.pdf', '/e/קורס/הערות notes.pdf']), ['/w', '/e']);
  const sorted = sorted_matches(library);
  const shown = (filter) =>
    match_rows(library, sorted, filter).map((row) => `${row.entry.name} @ ${row.place}`);
  assert.deepEqual(shown('note'),
    ['notes.pdf @ e', 'Notes.pdf @ w/Reports', 'notes2.pdf @ e', 'הערות notes.pdf @ e/קורס']);
  assert.deepEqual(match_rows(library, sorted, 'הערות').map(row_text), ['match הערות notes.pdf 0']);
  assert.deepEqual(shown('none'), []);
});
