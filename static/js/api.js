// The server's routes as the page uses them. Every call answers parsed JSON or throws an Error
// whose message is short enough to show.

import { FIND_PAGE_SIZE } from './find_results.js';

async function answer_json(response) {
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.json();
}

// A search that failed inside answers its reason, {"status": "error", "message"}: the error
// then carries it as `reason`.
async function find_answer_json(response) {
  if (response.ok) return response.json();
  const error = new Error(`HTTP ${response.status}`);
  const body = await response.json().catch(() => null);
  if (body && typeof body.message === 'string' && body.message) error.reason = body.message;
  throw error;
}

export async function get_json(route, params) {
  const query = params ? `?${new URLSearchParams(params)}` : '';
  return answer_json(await fetch(route + query, { cache: 'no-store' }));
}

export async function post_json(route, body) {
  return answer_json(await fetch(route, {
    method: 'POST',
    cache: 'no-store',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }));
}

// A change of one library folder, made on the folders as the server has them. `version` names
// the folders the page saw: when they have changed since, the answer (409) has the status
// "stale" and the folders as they stand, and nothing was changed.
async function folder_change(route, path, version) {
  const response = await fetch(route, {
    method: 'POST',
    cache: 'no-store',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(version ? { path, version } : { path }),
  });
  if (response.status === 409) return response.json();
  return answer_json(response);
}

export const api = {
  get_init: () => get_json('/get_init'),
  // The library's documents, or null when they are still the ones that `etag` names; the
  // answer's entity tag goes to `seen(etag)`.
  library_list: async (etag, seen) => {
    const headers = etag ? { 'If-None-Match': etag } : {};
    const response = await fetch('/library_list', { cache: 'no-store', headers });
    if (response.status === 304) return null;
    const data = await answer_json(response);
    seen?.(response.headers.get('ETag'));
    return data;
  },
  browse: () => get_json('/browse'),
  get_roots: () => get_json('/get_roots'),
  add_root: (path, version) => folder_change('/add_root', path, version),
  remove_root: (path, version) => folder_change('/remove_root', path, version),
  save_prefs: (theme_mode) => post_json('/save_prefs', { theme_mode }),
  get_language: () => get_json('/get_language'),
  save_language: (language) => post_json('/save_language', { language }),
  scan_start: () => get_json('/scan_start'),
  auto_scan_start: () => get_json('/auto_scan_start'),
  watch_status: () => get_json('/watch_status'),
  watch_settings: (enabled) => post_json('/watch_settings', { enabled }),
  scan_status: () => get_json('/scan_status'),
  index_start: () => get_json('/index_start'),
  index_stop: () => get_json('/index_stop'),
  index_status: () => get_json('/index_status'),
  clear_index: () => get_json('/clear_index'),
  find: (q, offset, signal) => {
    const limit = String(FIND_PAGE_SIZE);
    const params = new URLSearchParams({ q, offset: String(offset), limit });
    return fetch(`/find?${params}`, { cache: 'no-store', signal }).then(find_answer_json);
  },
  fav_toggle: (path) => post_json('/fav_toggle', { path }),
  fav_list: () => get_json('/fav_list'),
  history_log: (path) => post_json('/history_log', { path }),
  get_history: () => get_json('/get_history'),
  file_status: (path) => get_json('/file_status', { path }),
  hits: (path, q, find) => get_json('/hits', find ? { path, q, find } : { path, q }),
  ocr_settings: (change) => post_json('/ocr_settings', change),
  ocr_start: () => get_json('/ocr_start'),
  ocr_stop: () => get_json('/ocr_stop'),
  ocr_status: () => get_json('/ocr_status'),
  library_health: () => get_json('/library_health'),
  about: () => get_json('/about'),
};

// Addresses of the document views; the fragment is read by the browser's PDF viewer.
// `q` is a phrase to highlight as it stands; `find` the text of a "/find" query, whose words
// are highlighted in the forms the search found them.
export function pdf_url(path, q, fragment = '', find = '') {
  const params = new URLSearchParams({ path });
  if (q) params.set('q', q);
  if (find) params.set('find', find);
  return `/pdf?${params}${fragment}`;
}

export function preview_url(path, page, q, find = '') {
  const params = new URLSearchParams({ path, page: String(page) });
  if (q) params.set('q', q);
  if (find) params.set('find', find);
  return `/preview_page?${params}#toolbar=0&view=FitH`;
}
