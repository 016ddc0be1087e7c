// A library of many documents without the documents: the tree file a scan would write for
// `count` PDFs below `root` (100 shelves of 10 boxes each, names half Hebrew), in the tree
// file's written form, made in a fraction of a second.

import fs from 'node:fs';

// A JSON string in the tree file's written form: ASCII only, \u escapes for the rest. Runs of
// other characters repeat from name to name, so their escapes are made once.
const escaped_runs = new Map();
function escape_run(run) {
  let escaped = escaped_runs.get(run);
  if (escaped === undefined) {
    escaped = [...run].map((ch) => Array.from({ length: ch.length },
      (_, i) => `\\u${ch.charCodeAt(i).toString(16).padStart(4, '0')}`).join('')).join('');
    escaped_runs.set(run, escaped);
  }
  return escaped;
}
function written(text) {
  return JSON.stringify(text).replace(/[\u007f-\uffff]+/g, escape_run);
}

const ROOT_NAME = 'ספרים';

// The documents of the library: {shelf, box, name, path} for each of `count`.
export function big_library_documents(root, count) {
  const documents = [];
  for (let i = 0; i < count; i++) {
    const shelf = `Shelf ${String(i % 100).padStart(2, '0')}`;
    const box = `Box ${Math.floor(i / 100) % 10}`;
    const name = `Document ${i} מסמך.pdf`;
    documents.push({ shelf, box, name, path: `${root}/${shelf}/${box}/${name}` });
  }
  return documents;
}

// The tree file's text for `documents` (each {shelf, box, name, path}), placed as a scan
// places them.
export function tree_file_text(documents) {
  const shelves = new Map();
  for (const document of documents) {
    if (!shelves.has(document.shelf)) shelves.set(document.shelf, new Map());
    const boxes = shelves.get(document.shelf);
    if (!boxes.has(document.box)) boxes.set(document.box, []);
    boxes.get(document.box).push(document);
  }
  const folder = (name, children) =>
    `{"name": ${written(name)}, "type": "folder", "children": [${children.join(', ')}]}`;
  const file = (d) => `{"name": ${written(d.name)}, "type": "file", "path": ${written(d.path)}}`;
  const tree = folder(ROOT_NAME, [...shelves].map(([shelf, boxes]) =>
    folder(shelf, [...boxes].map(([box, files]) => folder(box, files.map(file))))));
  const flat = documents.map((d) =>
    `{"n": ${written(d.name)}, "p": ${written(d.path)}, "d": ${written(d.box)}}`);
  return `{"tree": ${tree}, "flat": [${flat.join(', ')}]}`;
}

export function write_tree_file(file, documents) {
  fs.writeFileSync(file, tree_file_text(documents));
}
