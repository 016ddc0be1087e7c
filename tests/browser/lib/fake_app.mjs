// Stand-ins for what the page's logic modules use, for tests in plain node: timers that run only
// when told to, a session storage in memory, an api whose routes answer from a script, and an
// app object made of them.

import { create_state } from '../../../static/js/state.js';

// Timers that run only when told to, in the order of their time.
export function fake_timers() {
  let now = 0;
  let next_id = 1;
  const pending = new Map();
  return {
    setTimeout(fn, delay) {
      const id = next_id++;
      pending.set(id, { fn, at: now + delay });
      return id;
    },
    clearTimeout(id) { pending.delete(id); },
    now: () => now,
    pending: () => pending.size,
    // Runs the earliest timer, after letting the answers in flight arrive.
    async step() {
      await settle();
      const [id, timer] = [...pending].sort((a, b) => a[1].at - b[1].at)[0] ?? [];
      if (!timer) return false;
      pending.delete(id);
      now = timer.at;
      timer.fn();
      await settle();
      return true;
    },
    async run_out(limit = 200) {
      for (let i = 0; i < limit; i++) if (!(await this.step())) return;
      throw new Error('timers never ran out');
    },
  };
}

export async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

export function memory_storage() {
  const items = new Map();
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    removeItem: (key) => items.delete(key),
  };
}

// An api whose routes answer from `routes` (a value, a list of values taken in turn with the
// last one kept, or a function) and which records every call.
export function scripted_api(routes) {
  const calls = [];
  const api = new Proxy({}, {
    get(_, name) {
      return async (...args) => {
        calls.push(name);
        let answer = routes[name];
        if (answer === undefined) throw new Error(`no answer for ${String(name)}`);
        if (Array.isArray(answer) && answer.scripted) {
          answer = answer.length > 1 ? answer.shift() : answer[0];
        }
        if (typeof answer === 'function') return answer(...args);
        if (answer instanceof Error) throw answer;
        return structuredClone(answer);
      };
    },
  });
  return { api, calls };
}

export const in_turn = (...answers) => Object.assign(answers, { scripted: true });

// An app as app.js makes it, without views: its state, the scripted api, fake timers and a
// count of the changes it was told of. The caller adds the logic modules it tests.
export function fake_app(routes) {
  const timers = fake_timers();
  const { api, calls } = scripted_api(routes);
  const app = {
    state: create_state(), api, session: memory_storage(), timers, now: timers.now, views: {},
    renders: 0,
  };
  app.changed = () => { app.renders += 1; };
  return { app, calls, timers };
}
