// Scanned pages and unreadable files as the page follows them: the library's health (which
// files could not be read, and why), and the recognition pass that reads the text of scanned
// pages when the setting is on. The pass, like indexing, starts only when the page asks: when an
// indexing run ends and the setting is on, and when the setting is turned on while no run
// reads. Nothing here touches the page's DOM.

import { poller } from './poller.js';
import { report_failure } from './notice.js';
import { t, eta_text } from './i18n.js';

// The reasons of "/library_health", in the order the page lists them.
export const HEALTH_REASONS =
  ['needs_password', 'damaged', 'too_large', 'too_slow', 'no_text', 'partial_text'];
// Those that mean a file could not be read at all, or not to its end.
export const UNREADABLE_REASONS = ['needs_password', 'damaged', 'too_large', 'too_slow'];
// The languages the page offers, by Tesseract's names.
export const OCR_LANGUAGES = ['heb', 'eng'];

// A scan whose every page without text has had its text recognised since: it is read whole.
export function fully_recognised(file) {
  return (file.reason === 'no_text' || file.reason === 'partial_text') &&
    file.pages_without_text > 0 && file.pages_recognised >= file.pages_without_text;
}

// An answer of "/library_health" that the page can show: every reason counted, files with
// text fields. The server keeps a scan's reason after its pages have been recognised; such a
// scan has text now, so it is neither counted nor listed.
export function valid_health(answer) {
  const counts = {};
  for (const reason of HEALTH_REASONS) {
    const n = Number(answer?.counts?.[reason]);
    counts[reason] = Number.isInteger(n) && n > 0 ? n : 0;
  }
  const files = (Array.isArray(answer?.files) ? answer.files : [])
    .filter((f) => f && typeof f.path === 'string' && HEALTH_REASONS.includes(f.reason))
    .map((f) => ({
      path: f.path,
      name: String(f.name ?? f.path),
      folder: String(f.folder ?? ''),
      reason: f.reason,
      message: String(f.message ?? ''),
      pages: Number(f.pages) || 0,
      pages_without_text: Number(f.pages_without_text) || 0,
      pages_recognised: Number(f.pages_recognised) || 0,
    }));
  const read = files.filter(fully_recognised);
  for (const file of read) counts[file.reason] = Math.max(0, counts[file.reason] - 1);
  const listed = (list) => (Array.isArray(list) ? list : [])
    .filter((f) => f && typeof f.path === 'string')
    .map((f) => ({
      path: f.path,
      name: String(f.name ?? f.path),
      folder: String(f.folder ?? ''),
      message: String(f.message ?? ''),
      documents_removed: Number(f.documents_removed) || 0,
    }));
  const orphans = Number(answer?.orphan_pages);
  return {
    counts,
    files: files.filter((file) => !fully_recognised(file)),
    // Files held by another program when they were to be read, read again later.
    busy: listed(answer?.busy_files),
    // Folders the last scan could not open, with the documents that left with them.
    unlisted: listed(answer?.unlisted_folders),
    // Page texts kept of files that have left the library.
    orphan_pages: Number.isInteger(orphans) && orphans > 0 ? orphans : 0,
  };
}

export function unreadable_count(health) {
  return UNREADABLE_REASONS.reduce((sum, reason) => sum + (health?.counts[reason] ?? 0), 0);
}

export function scanned_count(health) {
  return (health?.counts.no_text ?? 0) + (health?.counts.partial_text ?? 0);
}

// The health line of the footer: "12 files could not be read · 156 scanned files have no
// text"; empty for a healthy library.
export function health_text(state) {
  const health = state.health;
  if (!health) return '';
  const parts = [];
  const unreadable = unreadable_count(health);
  if (unreadable) parts.push(t('health_unreadable', { n: unreadable }));
  const no_text = health.counts.no_text;
  if (no_text) parts.push(t('health_no_text', { n: no_text }));
  const partial = health.counts.partial_text;
  if (partial) parts.push(t('health_partial', { n: partial }));
  if (health.busy?.length) parts.push(t('health_busy', { n: health.busy.length }));
  if (health.unlisted?.length) parts.push(t('health_unlisted', { n: health.unlisted.length }));
  return parts.join(' · ');
}

// What a file's entry says of it: its reason, and for scans how far recognition has come.
export function file_reason_text(file) {
  const reason = t(`reason_${file.reason}`, { n: file.pages_without_text });
  if ((file.reason === 'no_text' || file.reason === 'partial_text') && file.pages_recognised) {
    return `${reason} · ${t('reason_recognised', { n: file.pages_recognised })}`;
  }
  return reason;
}

// Whether the pass is worth asking for: the setting is on, this build can read scans, and
// pages wait.
export function ocr_wanted(state) {
  const ocr = state.ocr;
  return !!(ocr?.enabled && ocr.available && !ocr.running && ocr.pages_left > 0);
}

// The recognition line of the footer.
export function ocr_text(state) {
  const ocr = state.ocr;
  if (!ocr) return '';
  if (ocr.running) {
    if (ocr.stopping) return t('ocr_stopping');
    if (ocr.waiting_for_indexing) return t('ocr_waiting');
    const text = t('ocr_running', { done: ocr.pages_done, total: ocr.pages_total });
    const left = ocr.seconds_left;
    if (typeof left !== 'number') return text;
    return `${text} · ${eta_text(left)}`;
  }
  if (!ocr.pages_total) return '';
  if (ocr.pages_left > 0) return t('ocr_left', { n: ocr.pages_left });
  return t('ocr_done', { n: ocr.pages_total });
}

export class scanned_pages {
  constructor(app) {
    this.app = app;
    this.pending = null;  // the settings being saved
    this.health_mark = 0;  // counts the times the health was outdated
    this.poll = new poller({
      request: () => app.api.ocr_status(),
      on_answer: (status) => this.answer(status),
      timers: app.timers,
    });
  }

  // The health as known is older than the indexing run that just ended, or than the page: no
  // claim rests on it until it has been read again (load_health).
  outdate_health() {
    this.health_mark += 1;
    this.app.state.health_outdated = true;
  }

  async load_status() {
    this.outdate_health();
    await Promise.allSettled([this.load_health(), this.poll.start()]);
  }

  async load_health() {
    const mark = this.health_mark;
    try {
      this.app.state.health = valid_health(await this.app.api.library_health());
    } catch {
      return;  // the health stays as it was, and so does whether it is outdated
    }
    // An answer to a request sent before the health was outdated does not make it current.
    if (mark === this.health_mark) this.app.state.health_outdated = false;
    this.app.changed();
  }

  answer(status) {
    const was_running = !!this.app.state.ocr?.running;
    this.app.state.ocr = this.with_pending(status);
    this.app.changed();
    if (status?.running) return true;
    // A pass that ended changed how much of each scan is read.
    if (was_running) this.load_health();
    return false;
  }

  // After an indexing run: the run may have found new scans and new reasons.
  async index_ended() {
    await this.load_status();
    if (ocr_wanted(this.app.state)) await this.start();
  }

  async start() {
    try {
      await this.app.api.ocr_start();
    } catch (error) {
      report_failure(this.app, error);
      return;
    }
    this.poll.start();
  }

  async stop() {
    try {
      await this.app.api.ocr_stop();
    } catch (error) {
      report_failure(this.app, error);
    }
    this.poll.start();
  }

  // Turns the setting on or off; turned on while nothing is being read, the pass starts.
  async set_enabled(enabled) {
    await this.save({ enabled });
    if (enabled && !this.app.state.index?.is_indexing && ocr_wanted(this.app.state)) {
      await this.start();
    }
  }

  // The languages to read, the first preferred; at least one.
  async set_languages(languages) {
    if (!languages.length) return;
    await this.save({ languages });
  }

  // The setting shows as the user chose it while it is being saved: a status that arrives
  // meanwhile (the settings are rendered again whenever the page changes) would otherwise put the
  // box back as it was under the user's click.
  with_pending(status) {
    return this.pending && status ? { ...status, ...this.pending } : status;
  }

  async save(change) {
    const { state } = this.app;
    const before = state.ocr;
    const mine = (this.pending = { ...this.pending, ...change });
    state.ocr = { ...state.ocr, ...change };
    this.app.changed();
    let saved = true;
    try {
      await this.app.api.ocr_settings(change);
    } catch (error) {
      saved = false;
      report_failure(this.app, error);
    }
    // A later change keeps its own choice shown until it is saved in turn.
    if (this.pending === mine) this.pending = null;
    try {
      state.ocr = this.with_pending(await this.app.api.ocr_status());
    } catch {
      // Unsaved, the setting shows as it was.
      if (!saved) state.ocr = before;
    }
    this.app.changed();
    if (state.ocr?.running) this.poll.start();
  }

  stop_polling() { this.poll.stop(); }
}
