// Velmora's page: wires the library tree, the search, the document views, the personal lists,
// the background work and the settings to the server's routes.

import { api, pdf_url, preview_url } from './api.js';
import { el, auto_text, icon, show } from './dom.js';
import { t, set_language, language, languages, language_name, preferred_language, on_language_change, format_duration } from './i18n.js';
import { library_tree } from './library_tree.js';
import { search_view, RESULT_LIMIT } from './search_view.js';

const SEARCH_DELAY_MS = 250;
const PREVIEW_DELAY_MS = 120;
const POLL_MS = 600;
const RETRY_MS = 3000;
const THEMES = ['system', 'light', 'dark'];  // index = theme_mode
const SESSION_LANGUAGE = 'velmora.language';
const SESSION_INDEX_AFTER_SCAN = 'velmora.index_after_scan';

const $ = (id) => document.getElementById(id);

const state = {
  roots: [],
  theme_mode: 0,
  tree_ready: false,        // a scan has written the library tree
  favorites: new Set(),
  favorite_entries: [],
  history: [],
  scan: null,               // last answer of "/scan_status"
  index: null,              // last answer of "/index_status"
  index_samples: [],        // (time, processed) pairs for the time-left estimate
  query: '',                // the query whose results are shown
  results: [],
  results_limited: false,   // an answer stopped at the server's limit
  view: 'home',
  viewer: null,             // {path, name, page, q, back_to, focus_back}
  preview: null,            // the hit shown in the preview
  busy_browse: false,
};

// ---- Theme ---------------------------------------------------------------------------------

function theme_number(value) {
  const n = Number(value);
  return Number.isInteger(n) && n >= 0 && n < THEMES.length ? n : 0;
}

function apply_theme(mode) {
  state.theme_mode = mode;
  document.documentElement.dataset.theme = THEMES[mode];
  const name = t(`theme_${THEMES[mode]}`);
  const button = $('theme-button');
  button.setAttribute('aria-label', t('theme_button', { mode: name }));
  button.title = t('theme_button', { mode: name });
  for (const radio of document.querySelectorAll('input[name="theme"]')) radio.checked = Number(radio.value) === mode;
}

async function choose_theme(mode) {
  apply_theme(mode);
  try {
    await api.save_prefs(mode);
  } catch (error) {
    notify(t('request_failed', { msg: error.message }));
  }
}

// ---- Messages ------------------------------------------------------------------------------

let message_timer = 0;
function notify(text) {
  const box = $('message');
  box.textContent = text;
  box.hidden = false;
  clearTimeout(message_timer);
  message_timer = setTimeout(() => { box.hidden = true; }, 6000);
}

// ---- Library tree and lists ----------------------------------------------------------------

const tree = new library_tree($('tree'), {
  open: (path, name) => open_document({ path, name, page: 1, q: '' }),
  is_favorite: (path) => state.favorites.has(path),
  toggle_favorite: (path) => toggle_favorite(path),
});

async function load_tree() {
  const data = await api.get_tree();
  state.tree_ready = !!(data && data.tree && typeof data.tree.name === 'string');
  tree.set_data(data);
  render_tree_summary();
  render_lists();
  choose_view();
}

function render_tree_summary() {
  const total = tree.document_count();
  const filtering = $('tree-filter').value.trim() !== '';
  const empty = $('tree-empty');
  if (filtering) {
    $('tree-summary').textContent = t('filter_count', { n: tree.match_count(), total });
    empty.textContent = t('filter_none', { q: $('tree-filter').value.trim() });
    empty.hidden = tree.match_count() > 0;
  } else {
    $('tree-summary').textContent = total ? t('docs_count', { n: total }) : '';
    empty.textContent = state.tree_ready ? t('tree_empty') : t('tree_waiting');
    empty.hidden = total > 0;
  }
  $('tree').hidden = !empty.hidden;
}

let filter_timer = 0;
$('tree-filter').addEventListener('input', () => {
  clearTimeout(filter_timer);
  filter_timer = setTimeout(() => {
    tree.set_filter($('tree-filter').value);
    render_tree_summary();
  }, 120);
});
$('tree-filter').addEventListener('keydown', (event) => {
  if (event.key === 'ArrowDown') { event.preventDefault(); tree.focus(); }
  if (event.key === 'Escape' && $('tree-filter').value) {
    event.preventDefault();
    event.stopPropagation();
    $('tree-filter').value = '';
    tree.set_filter('');
    render_tree_summary();
  }
});

// A document is missing when a scan has run and its path is not in the library any more.
function is_missing(path) {
  return state.tree_ready && !tree.has_path(path);
}

function display_name(entry) {
  return entry.name || entry.path;
}

function folder_of(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : '';
}

function doc_item(entry) {
  const missing = is_missing(entry.path);
  const favorite = state.favorites.has(entry.path);
  const label = el('span', { class: 'label' }, auto_text(display_name(entry), 'name'));
  if (missing) label.append(el('span', { class: 'missing-note', text: t('missing') }));
  else label.append(auto_text(folder_of(entry.path), 'sub'));
  const open = el('button', { class: 'doc-open', attrs: { type: 'button', 'aria-disabled': missing ? 'true' : null, title: entry.path } },
    icon('file'), label);
  open.addEventListener('click', () => {
    if (!missing) open_document({ path: entry.path, name: display_name(entry), page: 1, q: '' });
  });
  const star = el('button', {
    class: `star icon-button${favorite ? ' on' : ''}`,
    attrs: { type: 'button', 'aria-pressed': String(favorite), 'aria-label': t(favorite ? 'fav_remove' : 'fav_add'), title: t(favorite ? 'fav_remove' : 'fav_add') },
  }, icon('star'));
  star.addEventListener('click', () => toggle_favorite(entry.path));
  return el('li', { class: missing ? 'missing' : '' }, open, star);
}

function valid_entries(list) {
  return (Array.isArray(list) ? list : [])
    .filter((entry) => entry && typeof entry.path === 'string')
    .map((entry) => ({ path: entry.path, name: String(entry.name ?? '') }));
}

function render_lists() {
  const favorites = state.favorite_entries;
  $('favorites-list').replaceChildren(...favorites.map(doc_item));
  $('favorites-empty').hidden = favorites.length > 0;
  $('recent-list').replaceChildren(...state.history.map(doc_item));
  $('recent-empty').hidden = state.history.length > 0;
  const recent = state.history.filter((entry) => !is_missing(entry.path)).slice(0, 6);
  $('home-recent').replaceChildren(...recent.map(doc_item));
  $('home-recent-block').hidden = recent.length === 0;
  tree.refresh();
  results.refresh_stars();
  render_document_stars();
}

async function load_favorites() {
  state.favorite_entries = valid_entries(await api.fav_list());
  state.favorites = new Set(state.favorite_entries.map((entry) => entry.path));
}

async function load_history() {
  state.history = valid_entries(await api.get_history());
}

async function toggle_favorite(path) {
  try {
    const answer = await api.fav_toggle(path);
    if (answer && answer.added) state.favorites.add(path);
    else state.favorites.delete(path);
    await load_favorites();
  } catch (error) {
    notify(t('request_failed', { msg: error.message }));
  }
  render_lists();
}

function set_star(button, path) {
  const favorite = state.favorites.has(path);
  button.classList.toggle('on', favorite);
  button.setAttribute('aria-pressed', String(favorite));
  button.setAttribute('aria-label', t(favorite ? 'fav_remove' : 'fav_add'));
  button.title = `${t(favorite ? 'fav_remove' : 'fav_add')} (F)`;
}

function render_document_stars() {
  if (state.preview) set_star($('preview-star'), state.preview.path);
  if (state.viewer) set_star($('viewer-star'), state.viewer.path);
}

// Sidebar tabs: arrows move between them (mirrored in Hebrew), as in a desktop tab strip.
const tabs = ['library', 'favorites', 'recent'];
function select_tab(name, focus) {
  for (const tab of tabs) {
    const button = $(`tab-${tab}`);
    const selected = tab === name;
    button.setAttribute('aria-selected', String(selected));
    button.tabIndex = selected ? 0 : -1;
    $(`panel-${tab}`).hidden = !selected;
    if (selected && focus) button.focus();
  }
  if (name === 'library') tree.refresh();
}
for (const tab of tabs) {
  const button = $(`tab-${tab}`);
  button.addEventListener('click', () => select_tab(tab, false));
  button.addEventListener('keydown', (event) => {
    const rtl = document.documentElement.dir === 'rtl';
    const step = { ArrowRight: rtl ? -1 : 1, ArrowLeft: rtl ? 1 : -1 }[event.key];
    if (!step) return;
    event.preventDefault();
    select_tab(tabs[(tabs.indexOf(tab) + step + tabs.length) % tabs.length], true);
  });
}

// ---- Views ---------------------------------------------------------------------------------

function library_document_count() { return tree.document_count(); }

function work_running() {
  return !!(state.scan?.is_scanning || state.index?.is_indexing);
}

// Shows the main view that fits the state: the open document, the search, the first-start
// screen, or the library's home.
function choose_view() {
  let view;
  if (state.viewer) view = 'viewer';
  else if (state.query) view = 'results';
  else if (state.roots.length === 0 || library_document_count() === 0) view = 'welcome';
  else view = 'home';
  state.view = view;
  for (const name of ['welcome', 'home', 'results', 'viewer']) $(`view-${name}`).hidden = name !== view;
  if (view === 'welcome') render_welcome();
  if (view === 'home') render_home();
  $('activity').hidden = state.roots.length === 0 && !work_running();
}

function render_welcome() {
  const first_start = state.roots.length === 0;
  const busy = work_running();
  $('welcome-title').textContent = first_start ? t('welcome_title') : busy ? t('home_title') : t('no_pdfs_title');
  $('welcome-text').textContent = first_start ? t('welcome_text') : busy ? t('welcome_busy') : t('no_pdfs_text');
  $('welcome-note').hidden = !first_start;
  $('welcome-add').hidden = busy && !first_start;
  set_add_text();
}

function set_add_text() {
  const key = state.busy_browse ? 'add_folder_busy' : state.roots.length ? 'add_another_folder' : 'add_folder';
  $('welcome-add-text').textContent = t(key);
  $('settings-add-text').textContent = t(key);
  $('welcome-add').disabled = state.busy_browse;
  $('settings-add').disabled = state.busy_browse;
}

function render_home() {
  $('home-summary').textContent = t('home_summary', {
    docs: t('docs_count', { n: library_document_count() }),
    folders: t('folders_count', { n: state.roots.length }),
  });
}

// ---- Search --------------------------------------------------------------------------------

const results = new search_view($('results'), {
  select: (hit) => schedule_preview(hit),
  open: (hit) => open_document({ path: hit.path, name: hit.name, page: hit.page, q: state.query }),
  is_favorite: (path) => state.favorites.has(path),
  toggle_favorite: (path) => toggle_favorite(path),
});

let search_timer = 0;
let search_controller = null;
let search_number = 0;

function normalised_query(text) {
  return text.replace(/\s+/gu, ' ').trim();
}

async function run_search(text) {
  clearTimeout(search_timer);
  const query = normalised_query(text);
  search_controller?.abort();
  if (!query) {
    state.query = '';
    state.results = [];
    state.results_limited = false;
    results.clear();
    clear_preview();
    $('search-busy').hidden = true;
    choose_view();
    return;
  }
  const number = ++search_number;
  search_controller = new AbortController();
  $('search-busy').hidden = false;
  let answer;
  try {
    answer = await api.search(query, search_controller.signal);
  } catch (error) {
    if (error.name === 'AbortError') return;
    if (number === search_number) {
      $('search-busy').hidden = true;
      notify(t('search_failed'));
    }
    return;
  }
  if (number !== search_number) return;
  $('search-busy').hidden = true;
  if (state.viewer) close_viewer(false);
  state.query = query;
  state.results = Array.isArray(answer) ? answer : [];
  state.results_limited = state.results.length >= RESULT_LIMIT;
  render_results();
  choose_view();
}

function render_results() {
  const shown = results.show(state.results, state.query, state.results_limited);
  $('results-summary').textContent = shown.pages
    ? t('results_summary', { pages: t('pages_n', { n: shown.pages }), docs: t('docs_count', { n: shown.documents }) })
    : '';
  $('results-limit').hidden = !shown.limited;
  $('results-empty').hidden = shown.pages > 0;
  $('results-empty-text').textContent = t('results_none', { q: state.query });
  render_results_indexing();
  clear_preview();
  if (shown.pages) results.select(0, false);
}

function render_results_indexing() {
  $('results-indexing').hidden = !(state.query && state.index?.is_indexing);
}

const search_input = $('search-input');
search_input.addEventListener('input', () => {
  clearTimeout(search_timer);
  search_timer = setTimeout(() => run_search(search_input.value), SEARCH_DELAY_MS);
});
$('search-form').addEventListener('submit', (event) => {
  event.preventDefault();
  run_search(search_input.value);
});
search_input.addEventListener('keydown', (event) => {
  if (event.key === 'ArrowDown' && state.view === 'results' && results.hits.length) {
    event.preventDefault();
    results.focus();
  } else if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    if (state.viewer) close_viewer(true);
    else if (search_input.value) { search_input.value = ''; run_search(''); }
  }
});
$('results-refresh').addEventListener('click', () => run_search(state.query));

// ---- Preview and viewer --------------------------------------------------------------------

let preview_timer = 0;
function schedule_preview(hit) {
  clearTimeout(preview_timer);
  state.preview = hit;
  $('preview-head').hidden = false;
  $('preview-empty').hidden = true;
  $('preview-name').textContent = hit.name || hit.path;
  $('preview-page').textContent = t('page_n', { n: hit.page });
  set_star($('preview-star'), hit.path);
  preview_timer = setTimeout(() => {
    const frame = $('preview-frame');
    frame.hidden = false;
    frame.src = preview_url(hit.path, hit.page, state.query);
  }, PREVIEW_DELAY_MS);
}

function clear_preview() {
  clearTimeout(preview_timer);
  state.preview = null;
  $('preview-head').hidden = true;
  $('preview-empty').hidden = false;
  const frame = $('preview-frame');
  frame.hidden = true;
  frame.removeAttribute('src');
}

$('preview-open').addEventListener('click', () => {
  const hit = state.preview;
  if (hit) open_document({ path: hit.path, name: hit.name, page: hit.page, q: state.query });
});
$('preview-star').addEventListener('click', () => state.preview && toggle_favorite(state.preview.path));
$('viewer-star').addEventListener('click', () => state.viewer && toggle_favorite(state.viewer.path));

// Shows the whole document in the browser's PDF viewer at the page, the phrase highlighted, and
// records the opening in the history.
function open_document({ path, name, page, q }) {
  const focus_back = document.activeElement;
  state.viewer = { path, name: name || path, page, q, focus_back };
  $('viewer-name').textContent = state.viewer.name;
  $('viewer-page').textContent = page > 1 ? t('page_n', { n: page }) : '';
  set_star($('viewer-star'), path);
  $('viewer-frame').src = pdf_url(path, q, page);
  document.title = `${state.viewer.name} – Velmora`;
  choose_view();
  $('viewer-back').focus();
  api.history_log(path).then(load_history).then(render_lists).catch(() => {});
}

function close_viewer(restore_focus) {
  const viewer = state.viewer;
  if (!viewer) return;
  state.viewer = null;
  $('viewer-frame').src = 'about:blank';
  document.title = 'Velmora';
  choose_view();
  if (restore_focus) {
    if (viewer.focus_back && document.contains(viewer.focus_back) && viewer.focus_back !== document.body) viewer.focus_back.focus();
    else if (state.view === 'results') results.focus();
    else search_input.focus();
  }
}
$('viewer-back').addEventListener('click', () => close_viewer(true));

// ---- Background work: scan and indexing ----------------------------------------------------

let scan_timer = 0;
let index_timer = 0;
let server_stopped = false;

async function start_scan() {
  sessionStorage.setItem(SESSION_INDEX_AFTER_SCAN, '1');
  try {
    await api.scan_start();
  } catch (error) {
    notify(t('request_failed', { msg: error.message }));
    return;
  }
  poll_scan();
}

async function poll_scan() {
  clearTimeout(scan_timer);
  let status;
  try {
    status = await api.scan_status();
  } catch {
    // A request that fails once must not freeze the progress: ask again a little later. When
    // the server is gone, the heartbeat worker says so and the timers are cleared.
    if (!server_stopped) scan_timer = setTimeout(poll_scan, RETRY_MS);
    return;
  }
  state.scan = status;
  render_activity();
  if (status.is_scanning) {
    scan_timer = setTimeout(poll_scan, POLL_MS);
    return;
  }
  try { await load_tree(); } catch { /* the tree stays as it was */ }
  if (sessionStorage.getItem(SESSION_INDEX_AFTER_SCAN)) {
    sessionStorage.removeItem(SESSION_INDEX_AFTER_SCAN);
    start_index();
  }
  choose_view();
}

async function start_index() {
  try {
    await api.index_start();
  } catch (error) {
    notify(t('request_failed', { msg: error.message }));
    return;
  }
  state.index_samples = [];
  poll_index();
}

async function poll_index() {
  clearTimeout(index_timer);
  let status;
  try {
    status = await api.index_status();
  } catch {
    if (!server_stopped) index_timer = setTimeout(poll_index, RETRY_MS);
    return;
  }
  state.index = status;
  if (status.is_indexing) {
    state.index_samples.push({ time: performance.now(), processed: status.processed });
    if (state.index_samples.length > 120) state.index_samples.shift();
    index_timer = setTimeout(poll_index, POLL_MS);
  }
  render_activity();
  render_results_indexing();
  choose_view();
}

// Seconds left, from the pace of the last minute of reading; null while too little is known.
function time_left(status) {
  const samples = state.index_samples.filter((sample) => performance.now() - sample.time < 60000);
  if (samples.length < 2) return null;
  const first = samples[0];
  const last = samples[samples.length - 1];
  const seconds = (last.time - first.time) / 1000;
  const done = last.processed - first.processed;
  if (seconds < 2 || done <= 0) return null;
  return (status.total_files - status.processed) / (done / seconds);
}

function render_activity() {
  const scan = state.scan;
  const scan_progress = $('scan-progress');
  if (scan?.is_scanning) {
    scan_progress.hidden = false;
    scan_progress.removeAttribute('value');
    $('scan-text').textContent = t('scan_running', { n: scan.total_files });
  } else {
    scan_progress.hidden = true;
    $('scan-text').textContent = state.tree_ready || scan?.done ? t('scan_done', { n: library_document_count() }) : '';
  }

  const index = state.index;
  const index_progress = $('index-progress');
  const running = !!index?.is_indexing;
  $('index-current').textContent = '';
  $('index-detail').hidden = !running;
  $('scan-label').hidden = !scan?.is_scanning;
  $('index-label').hidden = !running;
  if (running) {
    index_progress.hidden = false;
    index_progress.max = Math.max(1, index.total_files);
    index_progress.value = index.processed;
    if (index.stop_flag) {
      $('index-text').textContent = t('index_stopping');
    } else if (!index.total_files && !index.processed) {
      $('index-text').textContent = t('index_preparing');
    } else {
      let text = t('index_running', { done: index.processed, total: index.total_files });
      const left = time_left(index);
      if (left !== null) text += ` · ${t('index_eta', { time: format_duration(left) })}`;
      $('index-text').textContent = text;
      if (index.current) $('index-current').textContent = t('index_current', { name: index.current });
    }
  } else {
    index_progress.hidden = true;
    if (index?.done && index.processed < index.total_files) $('index-text').textContent = t('index_stopped', { done: index.processed, total: index.total_files });
    else if (index?.done) $('index-text').textContent = t('index_done');
    else $('index-text').textContent = t('index_idle');
  }
  $('index-stop-button').hidden = !running;
  $('index-start-button').hidden = running;
  $('rescan-button').disabled = !!scan?.is_scanning;
  $('settings-rescan').disabled = !!scan?.is_scanning;
}

$('rescan-button').addEventListener('click', start_scan);
$('settings-rescan').addEventListener('click', start_scan);
$('index-start-button').addEventListener('click', start_index);
$('index-stop-button').addEventListener('click', async () => {
  try { await api.index_stop(); } catch (error) { notify(t('request_failed', { msg: error.message })); }
  poll_index();
});

$('settings-clear').addEventListener('click', () => $('confirm-dialog').showModal());
$('confirm-dialog').addEventListener('close', async () => {
  if ($('confirm-dialog').returnValue !== 'clear') return;
  $('confirm-dialog').returnValue = '';
  $('settings-clear').disabled = true;
  try {
    const answer = await api.clear_index();
    if (answer?.status === 'error') notify(t('clear_failed', { msg: String(answer.message ?? '') }));
    state.index_samples = [];
    poll_index();
  } catch (error) {
    notify(t('clear_failed', { msg: error.message }));
  } finally {
    $('settings-clear').disabled = false;
  }
});

// ---- Library folders -----------------------------------------------------------------------

function render_roots() {
  const items = state.roots.map((root) => {
    const remove = el('button', { class: 'icon-button', attrs: { type: 'button', 'aria-label': t('remove_folder', { path: root }), title: t('remove') } }, icon('remove'));
    remove.addEventListener('click', () => remove_root(root));
    return el('li', {}, icon('folder'), auto_text(root, 'path'), remove);
  });
  $('roots-list').replaceChildren(...items);
  $('roots-empty').hidden = state.roots.length > 0;
}

async function save_roots(roots) {
  await api.update_paths(roots);
  state.roots = roots;
  render_roots();
  choose_view();
}

async function add_folder() {
  if (state.busy_browse) return;
  state.busy_browse = true;
  set_add_text();
  try {
    const answer = await api.browse();
    if (answer?.status !== 'ok' || typeof answer.path !== 'string') return;
    if (state.roots.includes(answer.path)) {
      notify(t('folder_exists'));
      return;
    }
    await save_roots([...state.roots, answer.path]);
    await start_scan();
  } catch (error) {
    notify(t('request_failed', { msg: error.message }));
  } finally {
    state.busy_browse = false;
    set_add_text();
  }
}

async function remove_root(root) {
  try {
    await save_roots(state.roots.filter((path) => path !== root));
    await start_scan();
  } catch (error) {
    notify(t('request_failed', { msg: error.message }));
  }
}

$('welcome-add').addEventListener('click', add_folder);
$('settings-add').addEventListener('click', add_folder);

// ---- Settings dialog, theme and language ---------------------------------------------------

$('settings-button').addEventListener('click', () => {
  render_roots();
  $('settings-dialog').showModal();
});
$('settings-close').addEventListener('click', () => $('settings-dialog').close());
for (const radio of document.querySelectorAll('input[name="theme"]')) {
  radio.addEventListener('change', () => choose_theme(Number(radio.value)));
}
$('theme-button').addEventListener('click', () => choose_theme((state.theme_mode + 1) % THEMES.length));

function other_language() {
  return languages[(languages.indexOf(language()) + 1) % languages.length];
}
for (const radio of document.querySelectorAll('input[name="language"]')) {
  radio.addEventListener('change', () => choose_language(radio.value));
}
$('language-button').addEventListener('click', () => choose_language(other_language()));

function choose_language(lang) {
  sessionStorage.setItem(SESSION_LANGUAGE, lang);
  set_language(lang);
}

// Everything built from texts is built again in the new language.
on_language_change((lang) => {
  const other = other_language();
  const button_text = $('language-button-text');
  button_text.textContent = language_name(other);
  button_text.lang = other;
  $('language-button').setAttribute('aria-label', language_name(other));
  for (const radio of document.querySelectorAll('input[name="language"]')) radio.checked = radio.value === lang;
  apply_theme(state.theme_mode);
  render_tree_summary();
  render_lists();
  render_roots();
  render_activity();
  if (state.query) {
    const selected = results.selected;
    render_results();
    if (selected >= 0) results.select(selected, false);
  }
  if (state.viewer) $('viewer-page').textContent = state.viewer.page > 1 ? t('page_n', { n: state.viewer.page }) : '';
  choose_view();
});

// ---- Keyboard ------------------------------------------------------------------------------

function typing_in_field(target) {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target?.isContentEditable;
}

document.addEventListener('keydown', (event) => {
  if (document.querySelector('dialog[open]') || !$('stopped').hidden) return;
  const k_pressed = (event.ctrlKey || event.metaKey) && (event.key === 'k' || event.key === 'K');
  if (k_pressed || (event.key === '/' && !typing_in_field(event.target) && !event.ctrlKey && !event.altKey)) {
    event.preventDefault();
    search_input.focus();
    search_input.select();
  } else if (event.key === 'Escape') {
    if (state.viewer) { event.preventDefault(); close_viewer(true); }
    else if (state.view === 'results' && !typing_in_field(event.target)) { event.preventDefault(); search_input.focus(); }
  }
});

// ---- The end of the server -----------------------------------------------------------------

function start_heartbeat() {
  const worker = new Worker('/static/heartbeat-worker.js');
  worker.addEventListener('message', (event) => {
    const stopped = event.data?.type === 'stopped';
    server_stopped = stopped;
    $('stopped').hidden = !stopped;
    $('app').inert = stopped;
    if (stopped) {
      clearTimeout(scan_timer);
      clearTimeout(index_timer);
      for (const dialog of document.querySelectorAll('dialog[open]')) dialog.close();
      document.querySelector('.stopped-card').focus();
    }
  });
}

// ---- Start ---------------------------------------------------------------------------------

async function start() {
  start_heartbeat();
  set_language(sessionStorage.getItem(SESSION_LANGUAGE) || preferred_language());
  const [init, tree_data, favorites, history, scan, index] = await Promise.allSettled([
    api.get_init(), api.get_tree(), api.fav_list(), api.get_history(), api.scan_status(), api.index_status(),
  ]);
  if (init.status === 'fulfilled') {
    const paths = init.value?.paths;
    state.roots = Array.isArray(paths) ? paths.filter((path) => typeof path === 'string') : [];
    apply_theme(theme_number(init.value?.theme_mode));
  } else {
    apply_theme(0);
  }
  if (favorites.status === 'fulfilled') {
    state.favorite_entries = valid_entries(favorites.value);
    state.favorites = new Set(state.favorite_entries.map((entry) => entry.path));
  }
  if (history.status === 'fulfilled') state.history = valid_entries(history.value);
  if (tree_data.status === 'fulfilled') {
    state.tree_ready = !!(tree_data.value?.tree && typeof tree_data.value.tree.name === 'string');
    tree.set_data(tree_data.value);
  }
  if (scan.status === 'fulfilled') state.scan = scan.value;
  if (index.status === 'fulfilled') state.index = index.value;
  render_tree_summary();
  render_lists();
  render_roots();
  render_activity();
  choose_view();
  if (state.scan?.is_scanning) poll_scan();
  if (state.index?.is_indexing) poll_index();
  if (state.view === 'welcome' && state.roots.length === 0) $('welcome-add').focus();
  else search_input.focus();
}

start().finally(() => document.documentElement.classList.remove('booting'));
