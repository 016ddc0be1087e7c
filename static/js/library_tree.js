// The library as a folder tree with document counts, or, while a filter is typed, as the flat
// list of documents whose names match. Only what is expanded is listed, and only what is in
// view is built (virtual_list).

import { el, icon } from './dom.js';
import { virtual_list } from './virtual_list.js';
import { t, language } from './i18n.js';

const ROW_HEIGHT = 30;
const INDENT = 18;

function folder_children(node) {
  return Array.isArray(node?.children) ? node.children : [];
}

function is_folder(node) { return node && node.type === 'folder'; }
function is_file(node) { return node && node.type === 'file' && typeof node.path === 'string'; }

// Counts the documents below each folder, gives each folder a stable key (its chain of names)
// and drops nodes the page cannot show. A file listed twice in one folder (a root named twice)
// is shown once.
function prepare_folder(node, key) {
  const kept = [];
  const seen = new Set();
  let count = 0;
  for (const child of folder_children(node)) {
    if (is_folder(child)) {
      child.name = String(child.name ?? '');
      prepare_folder(child, `${key}/${child.key_part ?? child.name}`);
      count += child.count;
      kept.push(child);
    } else if (is_file(child) && !seen.has(child.path)) {
      seen.add(child.path);
      child.name = String(child.name ?? '');
      count += 1;
      kept.push(child);
    }
  }
  node.children = kept;
  node.key = key;
  node.count = count;
  node.sorted = false;
}

// A library folder as library paths begin with it: its backslashes as forward slashes.
function normalised_root(root) { return root.replace(/\\/g, '/'); }

// The part of `path` below `root`, or null when the path does not lie inside it.
function below_root(path, root) {
  if (root.endsWith('/')) return path.startsWith(root) ? path.slice(root.length) : null;
  return path.startsWith(`${root}/`) ? path.slice(root.length + 1) : null;
}

// Each library folder's name in the tree: its last component, or the whole path when that is
// empty (a drive such as C:/) or when two folders would share a name.
function root_labels(roots) {
  const last = roots.map((root) => {
    const trimmed = root.replace(/\/+$/, '');
    return trimmed.slice(trimmed.lastIndexOf('/') + 1) || root;
  });
  return last.map((name, i) => (last.indexOf(name) === last.lastIndexOf(name) ? name : roots[i]));
}

// The tree with one folder node of its own for each library folder, made from the flat list.
// The tree file puts every folder's contents together at the top, which mixes the folders as
// soon as there are two.
function tree_by_root(flat, roots, labels) {
  const top = { children: [] };
  roots.forEach((root, i) => {
    const node = { name: labels[i], type: 'folder', children: [], key_part: `\u0000${root}` };
    const folders = new Map();
    for (const entry of flat) {
      const rest = below_root(entry.path, root);
      if (rest === null) continue;
      const parts = rest.split('/');
      let current = node;
      let key = '';
      for (const part of parts.slice(0, -1)) {
        key += `/${part}`;
        let folder = folders.get(key);
        if (!folder) {
          folder = { name: part, type: 'folder', children: [] };
          folders.set(key, folder);
          current.children.push(folder);
        }
        current = folder;
      }
      current.children.push({ name: entry.name, type: 'file', path: entry.path });
    }
    if (node.children.length) top.children.push(node);
  });
  return top;
}

// The library as the page keeps it: the "/get_tree" answer (`data`) with its folders prepared,
// the flat list without repeated paths, and the set of every path. `ready` tells that a scan
// has written the tree (the answer before the first scan has a root without a name). With
// `roots`, the library folders, each flat entry knows its folder below them (`place`), and two
// or more folders get a node each.
export function empty_library() {
  return { loaded: false, ready: false, root: { children: [], count: 0, key: '' }, flat: [],
    paths: new Set(), data: null };
}

export function library_of(data, roots = []) {
  const tree = data && typeof data.tree === 'object' && data.tree ? data.tree : { children: [] };
  const ready = typeof tree.name === 'string';
  const folders = roots.map(normalised_root);
  const labels = root_labels(folders);
  const paths = new Set();
  const flat = [];
  for (const entry of Array.isArray(data?.flat) ? data.flat : []) {
    if (!entry || typeof entry.p !== 'string' || paths.has(entry.p)) continue;
    paths.add(entry.p);
    const name = String(entry.n ?? '');
    const folder = String(entry.d ?? '');
    let place = folder;
    const i = folders.findIndex((root) => below_root(entry.p, root) !== null);
    if (i >= 0) {
      const rest = below_root(entry.p, folders[i]);
      const cut = rest.lastIndexOf('/');
      place = cut < 0 ? labels[i] : `${labels[i]}/${rest.slice(0, cut)}`;
    }
    flat.push({ name, path: entry.p, folder, place, folded: name.toLocaleLowerCase() });
  }
  const root = folders.length > 1 ? tree_by_root(flat, folders, labels) : tree;
  prepare_folder(root, '');
  return { loaded: true, ready, root, flat, paths, data };
}

export class library_tree {
  // hooks: open(path, name), is_favorite(path), toggle_favorite(path)
  constructor(container, hooks) {
    this.container = container;
    this.hooks = hooks;
    this.root = { children: [], count: 0 };
    this.flat = [];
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

  // library: what library_of made of a "/get_tree" answer.
  set_library(library) {
    this.root = library.root;
    this.flat = library.flat;
    this.sorted_flat = null;
    this.paths = library.paths;
    // A lone top folder (the usual single library folder) starts open.
    const top_folders = this.root.children.filter(is_folder);
    if (this.expanded.size === 0 && top_folders.length === 1) this.expanded.add(top_folders[0].key);
    this.rebuild();
  }

  // data: the answer of "/get_tree".
  set_data(data) { this.set_library(library_of(data)); }

  document_count() { return this.paths.size; }

  has_path(path) { return this.paths.has(path); }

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

  // The flat list in the order matches are listed: by name, then by folder. Sorted once, at
  // the first filter, since a large library takes a moment.
  sorted_matches() {
    if (!this.sorted_flat) {
      this.sorted_flat = [...this.flat].sort((a, b) =>
        this.collator.compare(a.name, b.name) || this.collator.compare(a.place, b.place));
    }
    return this.sorted_flat;
  }

  rebuild(keep_key = this.list.rows[this.list.active]?.key) {
    const rows = [];
    if (this.filter) {
      for (const entry of this.sorted_matches()) {
        if (!entry.folded.includes(this.filter)) continue;
        rows.push({ kind: 'match', key: `m:${entry.path}`, entry, depth: 0 });
      }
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
      sub.textContent = row.kind === 'match' ? entry.place : '';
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
