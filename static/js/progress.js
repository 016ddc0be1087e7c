// What the page says of the background work, made from the state alone: the scan's line, the
// indexing run's line with its time left, and whether a search can find anything yet. Nothing
// said here may be untrue: "every file has been read" only once no file waits.

import { t, eta_text } from './i18n.js';
import { document_count } from './state.js';
import { unreadable_count } from './scanned_pages.js';

// The indexer stores its pages 50 files at a time (and after the last file of a run).
export const BATCH_FILES = 50;

const SAMPLE_WINDOW_MS = 60000;
const MAX_SAMPLES = 120;

// The samples with one more reading of a running index; the oldest fall out.
export function add_sample(samples, time, processed) {
  const next = [...samples, { time, processed }];
  return next.length > MAX_SAMPLES ? next.slice(next.length - MAX_SAMPLES) : next;
}

// Seconds left in a run, or null while too little is known. The pace is taken from the first
// reading at which a file had been finished (before that the run lists its files, which tells
// nothing of the pace) to the last reading at which the count grew, over the last minute at
// most; the time since that reading counts as spent on the files left.
export function time_left(samples, status, now) {
  const recent = samples.filter((sample) => now - sample.time < SAMPLE_WINDOW_MS);
  if (recent.length < 2) return null;
  const first = recent.find((sample) => sample.processed > recent[0].processed);
  if (!first) return null;
  let last = recent.length - 1;
  while (last > 0 && recent[last - 1].processed === recent[last].processed) last -= 1;
  const seconds = (recent[last].time - first.time) / 1000;
  const done = recent[last].processed - first.processed;
  if (seconds < 2 || done <= 0) return null;
  const left = (status.total_files - status.processed) / (done / seconds);
  return Math.max(0, left - (now - recent[last].time) / 1000);
}

export function scan_text(state) {
  const scan = state.scan;
  if (scan?.is_scanning) return t('scan_running', { n: scan.total_files });
  if (!state.library.loaded) {
    if (state.library_failed) return t('library_failed');
    return state.roots.length ? t('library_loading') : '';
  }
  // The count of a library made for other folders, or before the scan that just ended, is not
  // the library's.
  if (state.library_outdated && state.roots.length) {
    return t(state.library_failed ? 'library_failed' : 'library_loading');
  }
  if (state.library.ready || scan?.done) return t('scan_done', { n: document_count(state) });
  return '';
}

export function index_text(state, now) {
  const index = state.index;
  if (index?.is_indexing) {
    if (index.stop_flag) return t('index_stopping');
    if (!index.total_files && !index.processed) return t('index_preparing');
    const text = t('index_running', { done: index.processed, total: index.total_files });
    const left = time_left(state.index_samples, index, now);
    return left === null ? text : `${text} · ${eta_text(left)}`;
  }
  if (state.index_pending) return t('index_waiting');
  if (index?.done && index.processed < index.total_files) {
    return t('index_stopped', { done: index.processed, total: index.total_files });
  }
  // A finished run claims every file read only when none of them failed or waits, busy, to be
  // read again, as the health read after it says; the health line beside it says which did.
  if (index?.done && !state.health_outdated && !unreadable_count(state.health) &&
    !state.health?.busy?.length) {
    return t('index_done');
  }
  return t('index_idle');
}

// Whether a search can find pages yet. While a run reads, it can when some files of the library
// were read before the run began (the run lists only unread files), or when its first batch is
// stored.
export function searchable(state) {
  const index = state.index;
  if (!index?.is_indexing) return true;
  if (document_count(state) > index.total_files) return true;
  return index.processed >= Math.min(BATCH_FILES, index.total_files) && index.processed > 0;
}
