// Starts the heartbeat. It runs in a dedicated worker because a timer on the page's own thread
// slows to once a minute while the window is minimised, and the server would take that silence
// for a closed window.
const heartbeatWorker = new Worker('/static/heartbeat-worker.js');
heartbeatWorker.onerror = () => {};
