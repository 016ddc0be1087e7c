// The server's background work as the page drives it: a scan of the library folders, then an
// indexing run over what the scan found. Each is a job followed through one poller.
//
// The server starts nothing while a run of the same kind is going: a scan takes the folder list
// when it begins, and an indexing run the list of unread files. So a job asked for while one of
// its kind is going runs again once that one has ended: a folder added during a scan is scanned,
// and files a scan found during an indexing run are read.

import { poller } from './poller.js';
import { add_sample } from './progress.js';
import { load_tree, outdate_library } from './library.js';
import { report_failure } from './notice.js';
import { roots_at_stake } from './watching.js';

// Kept in the session, so that a reload while a scan runs still reads what the scan finds.
const INDEX_AFTER_SCAN = 'velmora.index_after_scan';

export class background_work {
  constructor(app) {
    this.app = app;
    this.scan = this.job('scan', (status) => !!status?.is_scanning, () => this.scan_ended());
    this.index = this.job('index', (status) => !!status?.is_indexing, () => this.index_ended());
  }

  // A job of `name`: its status and start routes, its poller, and whether to run again.
  job(name, running, ended) {
    const api = this.app.api;
    const job = {
      name, running, ended, again: false,
      status: () => api[`${name}_status`](),
      start: () => api[`${name}_start`](),
    };
    job.poll = new poller({
      request: job.status,
      on_answer: (status) => this.answer(job, status),
      timers: this.app.timers,
    });
    return job;
  }

  // Reads both statuses once and follows the work that runs.
  async load_status() {
    const { state } = this.app;
    const [scan, index] = await Promise.allSettled([this.scan.status(), this.index.status()]);
    if (scan.status === 'fulfilled') state.scan = scan.value;
    if (index.status === 'fulfilled') state.index = index.value;
    if (this.app.session.getItem(INDEX_AFTER_SCAN)) state.index_pending = true;
    this.app.changed();
    if (this.scan.running(state.scan)) this.scan.poll.start();
    if (this.index.running(state.index)) this.index.poll.start();
  }

  // Starts a run of `job` (through `start`, its own start route unless told another), or has it
  // run again after the one that is going. False when the start request failed.
  async run(job, start = job.start) {
    try {
      if (job.running(await job.status())) job.again = true;
    } catch {
      // Asked to start all the same: the start route tells whether the server is there.
    }
    try {
      await start();
    } catch (error) {
      job.again = false;
      report_failure(this.app, error);
      return false;
    }
    job.poll.start();
    return true;
  }

  answer(job, status) {
    const { state } = this.app;
    state[job.name] = status;
    if (job === this.index && job.running(status)) {
      state.index_samples = add_sample(state.index_samples, this.app.now(), status.processed);
    }
    // What a run that ended changed is read again after it (scan_ended, index_ended); until then
    // the page says nothing of the library's size, nor that every file was read.
    if (!job.running(status)) {
      if (job === this.scan) outdate_library(this.app);
      else this.app.scanned_pages?.outdate_health();
    }
    this.app.changed();
    if (job.running(status)) return true;
    if (job.again && !(job === this.index && status.stop_flag)) {
      job.again = false;
      this.run(job);
    } else {
      job.again = false;
      job.ended(status);
    }
    return false;
  }

  // Scans the library folders, then reads what the scan found. `automatic`: a scan the page
  // starts by itself, which keeps the documents of folders that are away.
  async start_scan({ automatic = false } = {}) {
    this.app.session.setItem(INDEX_AFTER_SCAN, '1');
    this.app.state.index_pending = true;
    this.app.changed();
    const start = automatic ? () => this.app.api.auto_scan_start() : undefined;
    if (!(await this.run(this.scan, start))) {
      this.app.state.index_pending = false;
      // No scan comes to make the library current: the list as it stands, then.
      if (this.app.state.library_outdated) load_tree(this.app).catch(() => {});
    }
  }

  // The scan the user asks for. It takes the documents of folders that are away out of the
  // library: while some are, the page asks first (`state.confirm_rescan`), and scans once the
  // user agrees (`rescan_confirmed`).
  rescan() {
    const at_stake = roots_at_stake(this.app.state);
    if (at_stake.length) {
      this.app.state.confirm_rescan = at_stake;
      this.app.changed();
      return Promise.resolve();
    }
    return this.start_scan();
  }

  rescan_confirmed(agreed) {
    this.app.state.confirm_rescan = null;
    this.app.changed();
    return agreed ? this.start_scan() : Promise.resolve();
  }

  // When the page opens: the folders may have changed since the last scan. While the server
  // watches them it has scanned them itself.
  scan_on_open() {
    const { state } = this.app;
    if (state.watch?.enabled) return;
    if (state.roots.length && !this.scan.running(state.scan)) this.start_scan({ automatic: true });
  }

  // The server started a scan or a run by itself: the page follows what runs, and loads what
  // changed once it has ended (at once when it ended between two looks).
  async follow() {
    await this.load_status();
    const { state } = this.app;
    if (!this.scan.running(state.scan)) {
      outdate_library(this.app);
      try { await load_tree(this.app); } catch { /* the tree stays as it was */ }
    }
    // Its health is outdated and read again there.
    if (!this.index.running(state.index)) this.app.scanned_pages?.index_ended();
  }

  async scan_ended() {
    try { await load_tree(this.app); } catch { /* the tree stays as it was */ }
    this.app.watching?.scan_ended();
    if (this.app.session.getItem(INDEX_AFTER_SCAN)) {
      this.app.session.removeItem(INDEX_AFTER_SCAN);
      this.start_index();
    }
    this.app.changed();
  }

  async start_index() {
    const { state } = this.app;
    state.index_pending = true;
    state.index_samples = [];
    this.app.changed();
    if (!(await this.run(this.index))) {
      state.index_pending = false;
      this.app.changed();
    }
  }

  index_ended() {
    // A scan that is to be read once it ends keeps the files waiting: a run that ended before
    // it did not read what it finds.
    if (!this.app.session.getItem(INDEX_AFTER_SCAN)) this.app.state.index_pending = false;
    this.app.changed();
    // The scanned pages that the run found, and why some files were not read, come after.
    this.app.scanned_pages?.index_ended();
  }

  async stop_index() {
    this.index.again = false;
    this.app.state.index_pending = false;
    try { await this.app.api.index_stop(); } catch (error) { report_failure(this.app, error); }
    this.index.poll.start();
  }

  // Empties the index and reads the whole library again.
  async clear_index() {
    const { state } = this.app;
    state.clearing = true;
    this.app.changed();
    try {
      const answer = await this.app.api.clear_index();
      if (answer?.status === 'error') {
        report_failure(this.app, { message: String(answer.message ?? '') }, 'clear_failed');
      }
      state.index_samples = [];
      this.index.poll.start();
    } catch (error) {
      report_failure(this.app, error, 'clear_failed');
    } finally {
      state.clearing = false;
      this.app.changed();
    }
  }

  // The server has gone: nothing more to ask.
  stop() {
    this.scan.poll.stop();
    this.index.poll.stop();
    this.app.scanned_pages?.stop_polling();
    this.app.watching?.stop_polling();
  }
}
