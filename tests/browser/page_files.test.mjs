// The page's files as the browser meets them, in plain node: index.html asks for every module
// the page imports at once (a module left out is fetched only once its importer has arrived,
// level by level), and for no module that is not imported.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const html = fs.readFileSync(path.join(top, 'templates', 'index.html'), 'utf8');

// The module files that `entry` imports, directly or through others, as /static/ addresses.
function imported_modules(entry) {
  const seen = new Set();
  const visit = (address) => {
    const text = fs.readFileSync(path.join(top, address.slice(1)), 'utf8');
    for (const [, target] of text.matchAll(/^\s*(?:import|export)\b[^'"]*?from\s+'([^']+)'/gm)) {
      const imported = path.posix.join(path.posix.dirname(address), target);
      if (seen.has(imported)) continue;
      seen.add(imported);
      visit(imported);
    }
  };
  visit(entry);
  return seen;
}

test('the page asks for all its modules at once', () => {
  const [, entry] = html.match(/<script type="module" src="([^"]+)"><\/script>/);
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)]
    .map((match) => match[1]);
  const modules = imported_modules(entry);
  assert.ok(modules.size > 10, `only ${[...modules].join(' ')}`);
  assert.deepEqual([...preloaded].sort(), [...modules].sort());
});
