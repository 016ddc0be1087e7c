// The library as a folder tree with document counts, or, while a filter is typed, as the flat
// list of documents whose names match. Only what is expanded is listed, and only what is in
// view is built (virtual_list).

import { el, icon } from './dom.js';
import { virtual_list } from './virtual_list.js';
import { t, language } from './i18n.js';

const ROW_HEIGHT = 30;
const INDENT = 18;

function is_folder(node) { return node && node.type === 'folder'; }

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
  // document in it comes, so that folders come in the order of their first document.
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

export class library_tree {
  // hooks: open(path, name), is_favorite(path), toggle_favorite(path)
  constructor(container, hooks) {
    this.container = container;
    this.hooks = hooks;
    this.root = { children: [], count: 0 };
    this.flat = [];
    this.places = [];
    this.paths = new Set();
    this.expanded = new Set();
    this.filter = '';
    this.collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
    this.list = new virtual_list(container, {
      row_height: ROW_HEIGHT,
      make_element: () => this.make_row(),
      render: (row, element) => this.render_row(row, element),
      on_key: (event, row, index) => this.key(event, row, index),
    });
    container.addEventListener('click', (event) => this.click(event));
  }

  // library: what library_of made of a "/library_list" answer.
  set_library(library) {
    this.root = library.root;
    this.flat = library.flat;
    this.places = library.places;
    this.sorted_flat = null;
    this.paths = library.paths;
    // A lone top folder (the usual single library folder) starts open.
    const top_folders = this.root.children.filter(is_folder);
    if (this.expanded.size === 0 && top_folders.length === 1) this.expanded.add(top_folders[0].key);
    this.rebuild();
  }

  document_count() { return this.paths.size; }

  // Shows only documents whose name holds text (letter case ignored); empty text shows the tree.
  set_filter(text) {
    this.filter = text.trim().toLocaleLowerCase();
    this.rebuild();
  }

  match_count() { return this.filter ? this.rows.length : this.document_count(); }

  refresh() { this.list.render(); }

  focus() { this.list.focus_active(); }

  sort_children(node) {
    if (node.sorted) return;
    node.children.sort((a, b) => {
      if (is_folder(a) !== is_folder(b)) return is_folder(a) ? -1 : 1;
      return this.collator.compare(a.name, b.name);
    });
    node.sorted = true;
  }

  // The flat list in the order matches are listed: by name, then by folder, with the names
  // in lower case. Made once, at the first filter, since a large library takes a moment.
  sorted_matches() {
    if (!this.sorted_flat) {
      const place = (entry) => place_of(this, entry);
      this.sorted_flat = [...this.flat].sort((a, b) =>
        this.collator.compare(a.name, b.name) || this.collator.compare(place(a), place(b)));
      this.sorted_folded = this.sorted_flat.map((entry) => entry.name.toLocaleLowerCase());
    }
    return this.sorted_flat;
  }

  rebuild(keep_key = this.list.rows[this.list.active]?.key) {
    const rows = [];
    if (this.filter) {
      const sorted = this.sorted_matches();
      sorted.forEach((entry, i) => {
        if (!this.sorted_folded[i].includes(this.filter)) return;
        const place = place_of(this, entry);
        rows.push({ kind: 'match', key: `m:${entry.path}`, entry, depth: 0, place });
      });
    } else {
      const walk = (node, depth, parent) => {
        this.sort_children(node);
        for (const child of node.children) {
          if (is_folder(child)) {
            const open = this.expanded.has(child.key);
            const row = { kind: 'folder', key: `d:${child.key}`, node: child, depth, open, parent };
            rows.push(row);
            if (open) walk(child, depth + 1, row);
          } else {
            const key = `f:${node.key}/${child.path}`;
            rows.push({ kind: 'file', key, node: child, depth, parent });
          }
        }
      };
      walk(this.root, 0, null);
    }
    this.rows = rows;
    this.list.set_rows(rows, keep_key);
  }

  make_row() {
    const row = el('div', { class: 'tree-row', attrs: { role: 'treeitem' } });
    row.append(
      el('span', { class: 'twisty' }, icon('chevron', 'icon flip')),
      el('span', { class: 'kind' }),
      el('span', { class: 'label' },
        el('span', { class: 'name', dir: 'auto' }), el('span', { class: 'sub', dir: 'auto' })),
      el('span', { class: 'count' }),
      el('button', { class: 'star icon-button', attrs: { type: 'button', tabindex: '-1' } },
        icon('star')),
    );
    return row;
  }

  render_row(row, element) {
    const [twisty, kind, label, count, star] = element.children;
    const [name, sub] = label.children;
    const folder = row.kind === 'folder';
    element.classList.toggle('folder', folder);
    element.classList.toggle('open', !!row.open);
    element.style.paddingInlineStart = `${8 + row.depth * INDENT}px`;
    element.setAttribute('aria-level', String(row.depth + 1));
    if (folder) element.setAttribute('aria-expanded', String(row.open));
    else element.removeAttribute('aria-expanded');
    twisty.hidden = !folder;
    kind.replaceChildren(icon(folder ? (row.open ? 'folder-open' : 'folder') : 'file'));
    if (folder) {
      name.textContent = row.node.name;
      sub.textContent = '';
      count.textContent = new Intl.NumberFormat(language()).format(row.node.count);
      count.title = t('docs_count', { n: row.node.count });
      star.hidden = true;
    } else {
      const entry = row.kind === 'match' ? row.entry : row.node;
      name.textContent = entry.name;
      sub.textContent = row.kind === 'match' ? row.place : '';
      count.textContent = '';
      count.removeAttribute('title');
      const favorite = this.hooks.is_favorite(entry.path);
      star.hidden = false;
      star.classList.toggle('on', favorite);
      star.setAttribute('aria-pressed', String(favorite));
      star.setAttribute('aria-label', t(favorite ? 'fav_remove' : 'fav_add'));
      star.title = `${t(favorite ? 'fav_remove' : 'fav_add')} (F)`;
    }
  }

  row_path(row) {
    if (row.kind === 'match') return row.entry;
    if (row.kind === 'file') return row.node;
    return null;
  }

  toggle_folder(row, open = !row.open) {
    if (open) this.expanded.add(row.node.key);
    else this.expanded.delete(row.node.key);
    this.rebuild(row.key);
  }

  activate(row) {
    if (row.kind === 'folder') this.toggle_folder(row);
    else this.hooks.open(this.row_path(row).path, this.row_path(row).name);
  }

  click(event) {
    const element = event.target.closest('.tree-row');
    if (!element) return;
    const index = Number(element.dataset.index);
    const row = this.rows[index];
    if (!row) return;
    this.list.active = index;
    if (event.target.closest('.star')) {
      this.hooks.toggle_favorite(this.row_path(row).path);
      return;
    }
    this.activate(row);
  }

  key(event, row, index) {
    const rtl = document.documentElement.dir === 'rtl';
    const inward = rtl ? 'ArrowLeft' : 'ArrowRight';
    const outward = rtl ? 'ArrowRight' : 'ArrowLeft';
    if (event.key === 'Enter' || event.key === ' ') {
      this.activate(row);
    } else if (event.key === inward && row.kind === 'folder') {
      if (!row.open) this.toggle_folder(row, true);
      else this.list.move_to(index + 1);
    } else if (event.key === outward && row.kind !== 'match') {
      if (row.kind === 'folder' && row.open) this.toggle_folder(row, false);
      else if (row.parent) this.list.move_to(this.rows.indexOf(row.parent));
    } else if ((event.key === 'f' || event.key === 'F') && !event.ctrlKey && !event.metaKey &&
      row.kind !== 'folder') {
      this.hooks.toggle_favorite(this.row_path(row).path);
    } else {
      return false;
    }
    return true;
  }
}
