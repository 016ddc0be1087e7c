// The one way the page follows work the server does in the background: ask a status route, hand
// the answer on, and ask again a moment later for as long as the answer says the work goes on.
// A request that fails is asked again a little later, so one lost answer never freezes the
// progress; `stop` ends the asking (when the server has gone, say).

export const POLL_MS = 600;
export const RETRY_MS = 3000;

export class poller {
  // request(): a promise of the status; on_answer(status): true while the work goes on.
  // timers: setTimeout and clearTimeout (the window's, or a test's own).
  constructor({ request, on_answer, interval_ms = POLL_MS, retry_ms = RETRY_MS,
    timers = globalThis }) {
    this.request = request;
    this.on_answer = on_answer;
    this.interval_ms = interval_ms;
    this.retry_ms = retry_ms;
    this.timers = timers;
    this.timer = 0;
    this.round = 0;      // answers of an older round are dropped
    this.stopped = false;
  }

  // Asks now, whether or not a round is already going; the older round ends.
  async start() {
    this.stopped = false;
    this.timers.clearTimeout(this.timer);
    const round = ++this.round;
    let answer;
    try {
      answer = await this.request();
    } catch {
      if (round === this.round && !this.stopped) this.schedule(round, this.retry_ms);
      return;
    }
    if (round !== this.round || this.stopped) return;
    if (this.on_answer(answer)) this.schedule(round, this.interval_ms);
  }

  stop() {
    this.stopped = true;
    this.timers.clearTimeout(this.timer);
  }

  schedule(round, delay) {
    this.timer = this.timers.setTimeout(() => {
      if (round === this.round && !this.stopped) this.start();
    }, delay);
  }
}
