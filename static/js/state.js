// The page's state: one object, changed only by the actions of the logic modules (library.js,
// work.js, search.js, documents.js, settings.js, start.js), read by the views when they render.
// Nothing here touches the page's DOM, so node tests can build a state and drive the actions.

import { empty_library } from './library_tree.js';

export const THEMES = ['system', 'light', 'dark'];  // index = theme_mode

export function create_state() {
  return {
    language: 'en',
    settings_loaded: false,     // "/get_init" has answered (or failed)
    roots: [],                  // the library folders, as "/get_roots" answers them
    roots_version: null,        // their version, which a change of one names
    theme_mode: 0,              // an index into THEMES
    library: empty_library(),   // the last "/library_list" answer and what is made of it
    library_failed: false,      // the last "/library_list" failed
    library_outdated: false,    // the folders changed or a scan ended: a newer list is on its way
    favorites: [],              // {path, name} entries of "/fav_list"
    favorite_paths: new Set(),
    history: [],                // {path, name} entries of "/get_history"
    scan: null,                 // the last answer of "/scan_status"
    index: null,                // the last answer of "/index_status"
    index_samples: [],          // {time, processed} pairs for the time-left estimate
    index_pending: false,       // files may wait to be read that no run has taken up yet
    ocr: null,                  // the last answer of "/ocr_status"
    health: null,               // "/library_health" as scanned_pages.js keeps it
    watch: null,                // "/watch_status" as watching.js keeps it
    confirm_rescan: null,       // the folders away that a rescan asked for would drop
    health_outdated: false,     // a run ended or the page opened: the health is being read again
    query: '',                  // the query whose results are shown
    query_too_long: 0,          // the length of a query too long to send, or 0
    results: [],                // the documents found, in rank order (find_results.js)
    results_totals: { pages: 0, documents: 0, exact: true },
    results_terms: { words: [], phrases: [], excluded: [] },  // the query's terms as typed
    results_offset: 0,          // documents the server has answered so far
    results_more: false,        // the server holds more documents than are shown
    did_you_mean: '',           // the spelling the server suggests for a query that finds little
    search_error: '',           // why the search shown failed inside the server, or ''
    loading_more: false,        // the next documents are on their way
    searching: false,           // a search request is on its way
    preview: null,              // the hit shown in the preview
    preview_file: null,         // whether its file is "there" or "gone"; null until known
    viewer: null,               // the open document: {path, name, page, q, find, file, ...}
    busy_browse: false,         // the folder dialog is open
    clearing: false,            // a reset of the index is on its way
    tree_filter: '',            // the text the library's names are filtered by
    notice: null,               // the message shown for a moment: {key, values, serial}
    stopped: false,             // the server has ended
    version: '',                // Velmora's version, as "/about" answers it
  };
}

// A state object suits every view: a set replaced rather than changed, arrays replaced rather
// than pushed to, so that a view can tell by identity whether its part changed.

export function theme_number(value) {
  const n = Number(value);
  return Number.isInteger(n) && n >= 0 && n < THEMES.length ? n : 0;
}

// Entries of the favourites and history lists that the page can show.
export function valid_entries(list) {
  return (Array.isArray(list) ? list : [])
    .filter((entry) => entry && typeof entry.path === 'string')
    .map((entry) => ({ path: entry.path, name: String(entry.name ?? '') }));
}

export function document_count(state) { return state.library.paths.size; }

// A document is missing when a scan has run and its path is not in the library any more.
export function is_missing(state, path) {
  return state.library.ready && !state.library.paths.has(path);
}

export function work_running(state) {
  return !!(state.scan?.is_scanning || state.index?.is_indexing);
}

// The main view that fits the state: the open document, the search, the first-start screen,
// the library while it loads, or the library's home. The first-start screen waits for the
// settings and, when there are library folders, for their tree: a large library takes a moment
// to arrive, and it must not look like no library at all meanwhile.
export function main_view(state) {
  if (state.viewer) return 'viewer';
  if (state.query || state.query_too_long) return 'results';
  if (!state.settings_loaded) return 'loading';
  if (state.roots.length === 0) return 'welcome';
  if (!state.library.loaded) return 'loading';
  if (document_count(state) === 0) return 'welcome';
  return 'home';
}
