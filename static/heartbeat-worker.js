// Tells the server every 2 s that the page is still open; the server ends itself after 5 s of
// silence.
const HEARTBEAT_MS = 2000;

function beat() {
  fetch('/heartbeat', { cache: 'no-store' }).catch(() => {});
}

beat();
setInterval(beat, HEARTBEAT_MS);
