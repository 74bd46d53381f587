// Fixture of the browser tests against the real stack: the test host's page
// and policy, the real back end behind the bridge, the identity stand-in over
// HTTPS at the official host names and a real keyring, all inside a private
// network namespace. A test file started outside it re-runs itself inside
// (`runInside`) and reports the inner run's outcome. clean() fails on any
// policy violation, console error, page error, or visible text naming a platform.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnStandIn } from '../support/stand_in_spawn.mjs';
import { startHost, launchBrowser, installBridge } from './harness.mjs';
import { until as pageUntil, signInWithCode } from './page-fixture.mjs';
import { visibleProblems } from './research-steps.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
export const HOSTS = ['id-a.varnoke.test', 'id-b.varnoke.test'];
export const BASE = 'https://id-a.varnoke.test:8080';
const INNER_TIMEOUT_MS = 600000;
// Actions against the real back end take a few identity round trips each.
const WAIT_MS = 15000;

export const inside = process.env.VARNOKE_PAGE_STACK === 'inside';

// Outside the namespace: one test that runs this file again inside it.
// `netnsArgs` are more options of tests/support/netns/run (names, addresses).
export function runInside(fileUrl, title, netnsArgs = []) {
  test(title, () => {
    const env = { ...process.env, VARNOKE_PAGE_STACK: 'inside' };
    // The inner run is a test run of its own, not a child of this one.
    delete env.NODE_TEST_CONTEXT;
    const args = [];
    for (const h of HOSTS) args.push('--host', h);
    args.push(...netnsArgs);
    const result = spawnSync(path.join(ROOT, 'tests/support/netns/run'),
      [...args, '--', path.join(ROOT, 'tests/support/netns/keyring-session'), '--',
        process.execPath, '--test', '--test-concurrency=1', fileURLToPath(fileUrl)],
      { env, encoding: 'utf8', timeout: INNER_TIMEOUT_MS, maxBuffer: 64 * 1024 * 1024 });
    const output = (result.stdout || '') + (result.stderr || '') + (result.error ? String(result.error) : '');
    assert.equal(result.status, 0, output);
    // The inner run must have run its cases, not merely exited cleanly.
    assert.match(output, /# pass [1-9]/, output);
    assert.match(output, /# fail 0/, output);
  });
}

export const until = (check, what, ms = WAIT_MS) => pageUntil(check, what, ms);

// Counts the page's command calls still under way; `settled()` waits until
// none has been for a moment (a reload that follows an answer starts a few
// events after it, and would rebuild what a test has just opened).
export function callsUnderWay(page) {
  let open = 0;
  let last = Date.now();
  const mine = (request) => new URL(request.url()).pathname === '/invoke';
  const done = (request) => {
    if (!mine(request)) return;
    open -= 1;
    last = Date.now();
  };
  page.on('request', (request) => { if (mine(request)) open += 1; });
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  return { settled: (quietMs = 300) => until(() => open === 0 && Date.now() - last >= quietMs, 'the calls to settle') };
}

// Records the page's policy violations for clean().
function recordViolations() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(e.effectiveDirective + ' ' + e.blockedURI);
  });
}

// Stops a test host; it must end by the signal, not by a crash of its own.
async function stopHost(host) {
  const stderr = host.stderr();
  const { code, signal } = await host.stop();
  assert.ok(code === 0 || signal === 'SIGTERM', `test host ended with ${code} ${signal}: ${stderr}`);
}

// Starts the identity stand-in (accounts from `users`), the test host and Chromium.
export async function startStack({ users = {} } = {}) {
  const control = fs.mkdtempSync(path.join(os.tmpdir(), 'varnoke-page-id-'));
  fs.writeFileSync(path.join(control, 'page.json'), JSON.stringify({ users }));
  const standIn = spawnStandIn(process.execPath, [path.join(ROOT, 'tests/support/identity/server.mjs'),
    '--tls', process.env.VARNOKE_TEST_TLS_DIR, '--control', control,
    '--listen', '127.0.0.1:8080', '--listen', '127.0.0.1:443'], { stdio: 'ignore' });
  await pageUntil(() => fs.existsSync(path.join(control, 'ready')), 'the identity stand-in', WAIT_MS);
  const host = await startHost();
  const browser = await launchBrowser();

  const stack = {
    host,
    browser,
    control,
    // The stand-in's request log (token digests, never tokens).
    requestLog() {
      const file = path.join(control, 'requests.jsonl');
      if (!fs.existsSync(file)) return [];
      return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    // Replaces the test host with a fresh one on an empty workspace home.
    async freshHost() {
      await stopHost(stack.host);
      stack.host = await startHost();
      return stack.host;
    },
    // A request to the stand-in itself, for example to revoke every token.
    standInRequest(method, pathname) {
      return new Promise((resolve, reject) => {
        const req = https.request({
          host: '127.0.0.1', port: 8080, servername: HOSTS[0], method, path: pathname,
          ca: fs.readFileSync(path.join(process.env.VARNOKE_TEST_TLS_DIR, 'ca.pem')),
        }, (res) => {
          res.resume();
          res.on('end', () => resolve(res.statusCode));
        });
        req.on('error', reject);
        req.end();
      });
    },
    // Queues the answer of the next open or save dialog of the back end. A
    // fresh connection each time: a pooled one may meet the host's idle close.
    queueDialog(answer) {
      const body = JSON.stringify(answer);
      const url = new URL(stack.host.url);
      return new Promise((resolve, reject) => {
        const req = http.request({
          host: url.hostname, port: url.port, method: 'POST', path: '/test/dialog', agent: false,
          headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), 'X-Varnoke-Token': stack.host.token },
        }, (res) => {
          res.resume();
          res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error('dialog queue answered ' + res.statusCode))));
        });
        req.on('error', reject);
        req.end(body);
      });
    },
    // A browser context with the bridge; open() loads the page, clean() fails
    // on any policy violation, console error or page error seen so far.
    async openContext({ viewport } = {}) {
      const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: viewport || { width: 1440, height: 900 } });
      await context.addInitScript(recordViolations);
      await context.addInitScript(installBridge, { token: stack.host.token });
      const problems = [];
      const open = async ({ clock = false } = {}) => {
        const page = await context.newPage();
        page.on('console', (m) => {
          if (m.type() !== 'error') return;
          // Chromium logs every non-2xx answer of the identity service.
          if ((m.location().url || '').startsWith(BASE + '/') && m.text().startsWith('Failed to load resource: ')) return;
          problems.push(m.text());
        });
        page.on('pageerror', (e) => problems.push(String(e)));
        if (clock) await page.clock.install();
        await page.goto(stack.host.url + '/index.html');
        await page.waitForFunction(() => window.ZorvAuth && window.ZorvPasswordSettings && window.ZorvResearch);
        await page.evaluate(() => window.ZorvAuth.ready);
        return page;
      };
      const clean = async (page) => {
        assert.deepEqual(await page.evaluate(() => window.__violations), []);
        assert.deepEqual(problems, []);
        assert.deepEqual(await visibleProblems(page), []);
      };
      return { context, open, clean, problems };
    },
    // A fresh workspace and a page signed in as `email`, on the data center;
    // dialogs of the page (confirmations) are accepted.
    async freshSession(email) {
      await stack.freshHost();
      const session = await stack.openContext();
      const page = await session.open();
      page.on('dialog', (dialog) => dialog.accept());
      await signInWithCode(page, email);
      await page.waitForFunction(() => window.ZorvResearch.state !== null);
      await page.click('[data-workview=data]');
      return { ...session, page };
    },
    async stop() {
      await browser.close();
      await stopHost(stack.host);
      standIn.kill('SIGTERM');
      fs.rmSync(control, { recursive: true, force: true });
    },
  };
  return stack;
}

export { signInWithCode as codeSignIn, text as textOf } from './page-fixture.mjs';
