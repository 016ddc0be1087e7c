// Runs the real velmora executable for a browser test: a copy of it with its resource folders in
// a temporary folder, a temporary APPDATA, a fake browser first on PATH (it records its
// arguments, which tell the port, and opens no window) and a fake folder picker beside the copy
// (it prints whatever folder the test last chose). Then drives Debian's chromium at the page.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const build_dir =
  path.resolve(process.env.VELMORA_BUILD_DIR || path.join(here, '..', '..', '..', 'build'));
export const screenshot_dir = path.join(build_dir, 'screenshots');

const BROWSER_NAMES = ['msedge', 'chrome', 'google-chrome'];

// A PDF that only the C++ PDF maker writes (build/velmora-test-pdf): `kind` is "scan" (args:
// dots per inch, then one text per page) or "locked" (args: password, then the page texts).
export function made_pdf(kind, ...args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-test-pdf-'));
  try {
    const file = path.join(dir, 'made.pdf');
    const made = spawnSync(path.join(build_dir, 'velmora-test-pdf'),
      [kind, file, ...args.map(String)], { encoding: 'utf8' });
    if (made.status !== 0) throw new Error(`velmora-test-pdf ${kind}: ${made.stderr}`);
    return fs.readFileSync(file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function write_script(file, text) {
  fs.writeFileSync(file, text, { mode: 0o755 });
}

async function wait_for(what, test, timeout_ms = 15000) {
  const end = Date.now() + timeout_ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export class velmora_app {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-browser-'));
    this.appdata = path.join(this.root, 'appdata');
    this.bin = path.join(this.root, 'bin');
    this.app_dir = path.join(this.root, 'app');
    this.library = path.join(this.root, 'library');
    this.browser_args = path.join(this.root, 'browser-args');
    this.picker_choice = path.join(this.root, 'picker-choice');
    for (const dir of [this.appdata, this.bin, this.app_dir, this.library]) {
      fs.mkdirSync(dir, { recursive: true });
    }
    const executable = path.join(build_dir, 'velmora');
    if (!fs.existsSync(executable)) {
      throw new Error(`no velmora executable in ${build_dir}: build first`);
    }
    fs.copyFileSync(executable, path.join(this.app_dir, 'velmora'));
    fs.chmodSync(path.join(this.app_dir, 'velmora'), 0o755);
    for (const folder of ['templates', 'static']) {
      fs.cpSync(path.join(build_dir, folder), path.join(this.app_dir, folder), { recursive: true });
    }
    for (const name of BROWSER_NAMES) {
      write_script(path.join(this.bin, name),
        `#!/bin/sh\nprintf '%s\\n' "$@" > '${this.browser_args}'\n`);
    }
    write_script(path.join(this.app_dir, 'velmora-folder-picker'),
      `#!/bin/sh\n[ -f '${this.picker_choice}' ] && cat '${this.picker_choice}'\nexit 0\n`);
  }

  // The folder that the next folder dialog "chooses"; null makes it a cancel.
  choose_folder(folder) {
    if (folder === null) fs.rmSync(this.picker_choice, { force: true });
    else fs.writeFileSync(this.picker_choice, folder);
  }

  add_pdf(relative, bytes) {
    const file = path.join(this.library, relative);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    return file;
  }

  // Starts velmora and waits until it answers; its launcher's arguments give the URL.
  // `held_to_permissions`: run as the superuser, velmora is held to file permissions as an
  // ordinary user is (it starts without the capabilities that override them).
  async start({ held_to_permissions = false } = {}) {
    this.output = '';
    fs.rmSync(this.browser_args, { force: true });  // a restart writes them anew
    const program = path.join(this.app_dir, 'velmora');
    const held = held_to_permissions && process.getuid?.() === 0;
    const command = held ? 'setpriv' : program;
    const command_args = held ? ['--bounding-set', '-dac_override,-dac_read_search', program] : [];
    this.process = spawn(command, command_args, {
      cwd: this.root,
      env: { ...process.env, APPDATA: this.appdata, PATH: `${this.bin}:${process.env.PATH}` },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.process.stdout.on('data', (chunk) => { this.output += chunk; });
    this.process.stderr.on('data', (chunk) => { this.output += chunk; });
    this.exit = new Promise((resolve) =>
      this.process.on('exit', (code, signal) => resolve({ code, signal })));
    const args = await wait_for('the browser launch',
      () => fs.existsSync(this.browser_args) && fs.readFileSync(this.browser_args, 'utf8'));
    const app_arg = args.split('\n').find((arg) => arg.startsWith('--app='));
    this.url = app_arg.slice('--app='.length);
    await wait_for('the server', async () => {
      try { return (await fetch(`${this.url}/heartbeat`)).ok; } catch { return false; }
    });
    return this.url;
  }

  running() {
    return this.process && this.process.exitCode === null && this.process.signalCode === null;
  }

  async stop() {
    if (this.running()) {
      this.process.kill('SIGKILL');
      await this.exit;
    }
  }

  async cleanup() {
    await this.stop();
    fs.rmSync(this.root, { recursive: true, force: true });
  }

  // A route of the running server, for checks behind the page's back.
  async get_json(route) {
    const response = await fetch(this.url + route);
    if (!response.ok) throw new Error(`${route}: HTTP ${response.status}`);
    return response.json();
  }

  async post_json(route, body) {
    const response = await fetch(this.url + route, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${route}: HTTP ${response.status}`);
    return response.json();
  }

  // Stores `roots` as the library folders and has the server scan them and read what it found,
  // through the routes, as the page would. Returns once the indexing run has ended.
  async build_library(roots = [this.library]) {
    await this.post_json('/update_paths', { paths: roots });
    await this.get_json('/scan_start');
    await wait_until(async () => {
      const status = await this.get_json('/scan_status');
      return status.done && !status.is_scanning;
    }, { what: 'the end of the scan' });
    await this.get_json('/index_start');
    await wait_until(async () => {
      const status = await this.get_json('/index_status');
      return status.done && !status.is_indexing;
    }, { what: 'the end of the indexing run', timeout: 60000 });
  }
}

export async function launch_browser() {
  const executable = fs.existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : 'chromium';
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: executable, headless: true, args });
}

// A new page that records script errors and dialogs (an alert() would mean injected markup ran).
// `prepare(page)` runs before the page is asked for (to wait for its first requests, say).
export async function open_page(browser, url, options = {}, prepare = null) {
  const context = await browser.newContext(
    { viewport: { width: 1280, height: 800 }, locale: 'en-US', ...options });
  const page = await context.newPage();
  await prepare?.(page);
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(`page error: ${error.message}`));
  page.on('dialog', async (dialog) => {
    page.problems.push(`dialog: ${dialog.message()}`);
    await dialog.dismiss();
  });
  const response = await page.goto(url);
  page.first_response = response;
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
  return page;
}

// Waits until the browser's PDF viewer in the frame `frame_id` has laid out its document: the
// viewer's innermost frame sizes its scroll area once it knows the pages.
export async function wait_for_pdf(page, frame_id) {
  await wait_until(async () => {
    const outer = await (await page.$(`#${frame_id}`))?.contentFrame();
    const inner = outer?.childFrames()[0]?.childFrames()[0];
    if (!inner) return false;
    try {
      return await inner.evaluate(() => document.getElementById('sizer')?.offsetHeight > 0);
    } catch {
      return false;  // the frame went away while it was asked
    }
  }, { what: `the document in #${frame_id}` });
}

export async function screenshot(page, name) {
  fs.mkdirSync(screenshot_dir, { recursive: true });
  await page.screenshot({ path: path.join(screenshot_dir, `${name}.png`) });
}

// Waits until `check` (an async function run here, in node) gives a true value. Playwright's
// waitForFunction takes a promise for a true value, so an async check in the page would not wait.
export async function wait_until(check,
  { timeout = 30000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}
