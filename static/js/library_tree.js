// The library as the page keeps it: the documents of a "/library_list" answer as a folder tree
// with document counts, and the rows the tree lists, either the folders with the contents of
// those that are open or, while a filter is typed, the flat list of documents whose names match.
// Nothing here touches the page's DOM: views/tree_list.js shows the rows, and node tests drive
// this module without a browser.

export function is_folder(node) { return node && node.type === 'folder'; }

// A library folder as library paths begin with it: its backslashes as forward slashes.
function normalised_root(root) { return root.replace(/\\/g, '/'); }

// What a path lying inside `root` begins with: the root and a forward slash (the root alone
// when it ends in one, as a drive such as C:/ does).
function root_start(root) { return root.endsWith('/') ? root : `${root}/`; }

// Each library folder's name in the tree: its last component, or the whole path when that is
// empty (a drive such as C:/) or when two folders would share a name.
function root_labels(roots) {
  const last = roots.map((root) => {
    const trimmed = root.replace(/\/+$/, '');
    return trimmed.slice(trimmed.lastIndexOf('/') + 1) || root;
  });
  return last.map((name, i) => (last.indexOf(name) === last.lastIndexOf(name) ? name : roots[i]));
}

function list_of(value, each) { return Array.isArray(value) ? value.map(each) : []; }

// The documents of a "/library_list" answer: `flat` holds each path once, in the answer's
// order, as {type: 'file', name, path, dir}, `dir` the index of its folder in `folders` (what
// its path begins with) and `labels` (that folder's label). Whatever the page cannot read is
// left out.
function read_listing(list) {
  const folders = list_of(list?.folders, (x) => (typeof x === 'string' ? x : null));
  const labels = list_of(list?.labels, (x) => String(x ?? ''));
  const files = Array.isArray(list?.files) ? list.files : [];
  const flat = [];
  const paths = new Set();
  for (let i = 0; i + 1 < files.length; i += 2) {
    const dir = files[i];
    if (!Number.isInteger(dir) || typeof folders[dir] !== 'string') continue;
    const item = files[i + 1];
    let name;
    let rest;
    if (typeof item === 'string') {
      name = item;
      rest = item;
    } else if (Array.isArray(item) && item.length === 2) {
      name = String(item[0] ?? '');
      rest = String(item[1] ?? '');
    } else {
      continue;
    }
    const path = folders[dir] + rest;
    if (paths.has(path)) continue;
    paths.add(path);
    flat.push({ type: 'file', name, path, dir });
  }
  return { ready: list?.ready === true, folders, labels, flat, paths };
}

// Counts the documents below each folder and gives each folder a stable key (its chain of
// names).
function finish_folder(node, key) {
  let count = 0;
  for (const child of node.children) {
    if (is_folder(child)) {
      finish_folder(child, `${key}/${child.key_part ?? child.name}`);
      count += child.count;
    } else {
      count += 1;
    }
  }
  node.key = key;
  node.count = count;
  node.sorted = false;
}

// The folder tree of `listing` for the library folders `roots` (normalised), and where each of
// the listing's folders is shown (`places`: the library folder's label and the folders below
// it, or the folder label for a folder outside every library folder). One library folder's
// contents stand at the top; two or more get a folder node each, since the tree file would put
// every folder's contents together at the top. A document outside every library folder (they
// changed since the last scan) is in no folder node.
function arrange(listing, roots) {
  const labels = root_labels(roots);
  const starts = roots.map(root_start);
  const single = roots.length === 1;
  const top = { children: [] };
  const tops = roots.map((root, i) => (single ? top
    : { name: labels[i], type: 'folder', children: [], key_part: `\u0000${root}` }));
  const places = listing.folders.map((folder, dir) => {
    if (folder === null) return '';
    const i = starts.findIndex((start) => folder.startsWith(start));
    if (i < 0) return listing.labels[dir] ?? '';
    const below = folder.slice(starts[i].length, -1);
    return below ? `${labels[i]}/${below}` : labels[i];
  });
  // The folder node of each listing folder below each library folder, made as the first
  // document in it comes, so that folders come in the order in which their first documents do.
  const made = roots.map(() => new Map());
  const node_of = (i, dir) => {
    let node = made[i].get(dir);
    if (node !== undefined) return node;
    const folder = listing.folders[dir];
    node = null;
    if (folder.startsWith(starts[i])) {
      node = tops[i];
      for (const part of folder.slice(starts[i].length).split('/').slice(0, -1)) {
        node.by_name ??= new Map();
        let child = node.by_name.get(part);
        if (!child) {
          child = { name: part, type: 'folder', children: [] };
          node.by_name.set(part, child);
          node.children.push(child);
        }
        node = child;
      }
    }
    made[i].set(dir, node);
    return node;
  };
  for (const entry of listing.flat) {
    for (let i = 0; i < roots.length; i++) node_of(i, entry.dir)?.children.push(entry);
  }
  if (!single) top.children = tops.filter((node) => node.children.length);
  finish_folder(top, '');
  return { root: top, places };
}

// The library as the page keeps it, made from a "/library_list" answer (`list`) for the
// library folders `roots`: `flat`, the documents ({type: 'file', name, path, dir}), each path
// once; `paths`, the set of every path; `root`, the folder tree with a count per folder;
// `places`, where the documents of each of the answer's folders are shown (`place_of`).
// `ready` tells that a scan has written the tree (the answer before the first scan is not).
export function empty_library() {
  return { loaded: false, ready: false, root: { children: [], count: 0, key: '' }, flat: [],
    places: [], paths: new Set(), listing: null };
}

function library_from(listing, roots) {
  const { root, places } = arrange(listing, roots.map(normalised_root));
  return { loaded: true, ready: listing.ready, root, flat: listing.flat, places,
    paths: listing.paths, listing };
}

export function library_of(list, roots = []) { return library_from(read_listing(list), roots); }

// The same library for other library folders; the documents are not read again.
export function regrouped(library, roots) {
  return library.listing ? library_from(library.listing, roots) : library;
}

// Where a document of `library` is shown in the filter's matches: its folder below its
// library folder.
export function place_of(library, entry) { return library.places[entry.dir] ?? ''; }

// Names in the order the tree lists them: numbers by their value, letter case and accents aside.
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Sorts a folder's children once: its folders first, then its documents, each by name.
function sort_children(node) {
  if (node.sorted) return;
  node.children.sort((a, b) => {
    if (is_folder(a) !== is_folder(b)) return is_folder(a) ? -1 : 1;
    return collator.compare(a.name, b.name);
  });
  node.sorted = true;
}

// The keys of the folders open at first: a lone top folder (the usual single library folder).
export function first_open_folders(library) {
  const top_folders = library.root.children.filter(is_folder);
  return top_folders.length === 1 ? [top_folders[0].key] : [];
}

// The rows of the tree: every folder at the top, and inside each folder whose key is in
// `expanded` its folders and documents, one level deeper. A row is {kind: 'folder', key, node,
// depth, open, parent} or {kind: 'file', key, node, depth, parent}, `parent` the row of the
// folder it is in (null at the top).
export function tree_rows(library, expanded) {
  const rows = [];
  const walk = (node, depth, parent) => {
    sort_children(node);
    for (const child of node.children) {
      if (is_folder(child)) {
        const open = expanded.has(child.key);
        const row = { kind: 'folder', key: `d:${child.key}`, node: child, depth, open, parent };
        rows.push(row);
        if (open) walk(child, depth + 1, row);
      } else {
        const key = `f:${node.key}/${child.path}`;
        rows.push({ kind: 'file', key, node: child, depth, parent });
      }
    }
  };
  walk(library.root, 0, null);
  return rows;
}

// The documents in the order the filter lists its matches: by name, then by folder (`entries`),
// with their names in lower case (`folded`). A large library takes a moment: the caller keeps
// what this makes for as long as it shows the same library.
export function sorted_matches(library) {
  const place = (entry) => place_of(library, entry);
  const entries = [...library.flat].sort((a, b) =>
    collator.compare(a.name, b.name) || collator.compare(place(a), place(b)));
  return { entries, folded: entries.map((entry) => entry.name.toLocaleLowerCase()) };
}

// The rows of the documents whose lower-case names hold `filter`, in the order of `sorted`
// (what sorted_matches made of `library`): {kind: 'match', key, entry, depth: 0, place}.
export function match_rows(library, sorted, filter) {
  const rows = [];
  sorted.entries.forEach((entry, i) => {
    if (!sorted.folded[i].includes(filter)) return;
    const place = place_of(library, entry);
    rows.push({ kind: 'match', key: `m:${entry.path}`, entry, depth: 0, place });
  });
  return rows;
}
