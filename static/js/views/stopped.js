// The heartbeat, sent from a worker (its timer keeps going in a minimised window), and the
// screen that says the server has ended.

import { by_id } from './dom.js';

export function stopped_view(app) {
  const worker = new Worker('/static/heartbeat-worker.js');
  worker.addEventListener('message', (event) => {
    app.state.stopped = event.data?.type === 'stopped';
    if (app.state.stopped) app.work.stop();
    app.changed();
  });
  let shown = false;
  return {
    render(state) {
      by_id('stopped').hidden = !state.stopped;
      by_id('app').inert = state.stopped;
      if (state.stopped && !shown) {
        for (const dialog of document.querySelectorAll('dialog[open]')) dialog.close();
        document.querySelector('.stopped-card').focus();
      }
      shown = state.stopped;
    },
  };
}
