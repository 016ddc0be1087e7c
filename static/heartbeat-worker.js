// Tells the server every 2 s that the window is still open. A dedicated worker keeps its timer
// while the window is minimised or hidden, when timers on the page itself slow to once a minute.
// Posts {type: 'stopped'} after two heartbeats in a row went unanswered, {type: 'alive'} when
// answers come again.

const PERIOD_MS = 2000;
const TIMEOUT_MS = 4000;
const FAILURES_BEFORE_STOPPED = 2;

let failures = 0;
let stopped = false;

async function beat() {
  try {
    const response = await fetch('/heartbeat',
      { cache: 'no-store', signal: AbortSignal.timeout(TIMEOUT_MS) });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    failures = 0;
    if (stopped) {
      stopped = false;
      postMessage({ type: 'alive' });
    }
  } catch {
    failures += 1;
    if (!stopped && failures >= FAILURES_BEFORE_STOPPED) {
      stopped = true;
      postMessage({ type: 'stopped' });
    }
  }
}

beat();
setInterval(beat, PERIOD_MS);
