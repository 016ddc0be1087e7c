// The message shown for a moment at the foot of the window, and the one notice for a request
// that failed.

let serial = 0;

// Shows the text of `key`, its placeholders filled from `values`.
export function notify(app, key, values = {}) {
  app.state.notice = { key, values, serial: ++serial };
  app.changed();
}

// A request that failed, in the words of `key` (a text with a {msg} placeholder).
export function report_failure(app, error, key = 'request_failed') {
  notify(app, key, { msg: error?.message ?? String(error) });
}
