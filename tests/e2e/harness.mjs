// Browser-test harness: starts the loopback test host with a temporary home,
// launches Debian's Chromium through playwright-core with a fresh profile,
// injects the command bridge with addInitScript, and records every policy
// violation, console error and page error so that a test can fail on them.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnStandIn } from '../support/stand_in_spawn.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];
const START_TIMEOUT_MS = 15000;

let chromiumModule;
async function playwrightChromium() {
  if (!chromiumModule) {
    try {
      ({ chromium: chromiumModule } = await import('playwright-core'));
    } catch (err) {
      throw new Error(
        'playwright-core is missing from tests/e2e/node_modules: run scripts/install-deps ' +
          `(it runs npm ci in tests/e2e). Cause: ${err.message}`,
      );
    }
  }
  return chromiumModule;
}

export function testhostPath() {
  return process.env.VARNOKE_TESTHOST ?? path.resolve(here, '../../build/src/host/varnoke-testhost');
}

// Starts varnoke-testhost; resolves once it printed its start line.
export async function startHost({ home, env = {} } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'varnoke-e2e-'));
  const homeDir = home ?? path.join(dir, 'home');
  const child = spawnStandIn(testhostPath(), [], {
    env: { ...process.env, ...env, VARNOKE_RESEARCH_HOME: homeDir },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const started = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`test host did not start: ${stderr}`)), START_TIMEOUT_MS);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^VARNOKE_TESTHOST (http:\/\/127\.0\.0\.1:(\d+)) ([0-9a-f]{64})\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], port: Number(m[2]), token: m[3] });
      }
    });
    child.on('error', (err) => reject(err));
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`test host exited with ${code}: ${stderr}`));
    });
  });
  return {
    ...started,
    home: homeDir,
    child,
    stderr: () => stderr,
    // `reply` "outcome" asks for the envelope's outcome alone.
    async invoke(command, args, { reply } = {}) {
      const res = await fetch(`${started.url}/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Varnoke-Token': started.token },
        body: JSON.stringify(reply ? { command, args, reply } : { command, args }),
      });
      return res.json();
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const result = await exited;
      rmSync(dir, { recursive: true, force: true });
      return result;
    },
  };
}

// Runs in the page before its own scripts: the same invoke bridge as the window's.
export function installBridge({ token }) {
  const invoke = async (command, args, options) => {
    const call = { command: String(command), args };
    if (options && options.reply === 'outcome') call.reply = 'outcome';
    const res = await fetch('/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Varnoke-Token': token },
      body: JSON.stringify(call),
    });
    const envelope = await res.json();
    if (envelope.ok) return envelope.value;
    throw envelope.error;
  };
  Object.defineProperty(window, 'varnoke', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

function recordViolations() {
  window.__varnokeViolations = [];
  window.addEventListener('securitypolicyviolation', (e) => {
    window.__varnokeViolations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
  });
}

// Debian's Chromium; playwright-core gives every launch a fresh profile folder.
export async function launchBrowser() {
  const chromium = await playwrightChromium();
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
}

// Opens a fresh browser context on the host's page. Requests that leave the
// host are aborted before any traffic and recorded as `escaped`.
export async function openPage(browser, host, { bridge = true } = {}) {
  const context = await browser.newContext();
  const escaped = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(`${host.url}/`)) return route.continue();
    escaped.push(url);
    return route.abort('blockedbyclient');
  });
  await context.addInitScript(recordViolations);
  if (bridge) await context.addInitScript(installBridge, { token: host.token });
  const page = await context.newPage();
  const consoleErrors = [];
  const pageErrors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text());
  });
  page.on('pageerror', (err) => pageErrors.push(String(err)));
  return {
    page,
    escaped,
    consoleErrors,
    pageErrors,
    async goto(pathname = '/index.html') {
      const response = await page.goto(`${host.url}${pathname}`, { waitUntil: 'load' });
      return response;
    },
    violations: () => page.evaluate(() => window.__varnokeViolations.slice()),
    // Fails unless the page showed no violation, console error or page error.
    async assertClean(assert) {
      assert.deepStrictEqual(await page.evaluate(() => window.__varnokeViolations), []);
      assert.deepStrictEqual(consoleErrors, []);
      assert.deepStrictEqual(pageErrors, []);
      assert.deepStrictEqual(escaped, []);
    },
    async close() {
      await context.close();
    },
  };
}

export const EXPECTED_POLICY =
  "default-src 'self' varnoke:; script-src 'self'; style-src 'self'; " +
  "img-src 'self' varnoke: varnoke://app data:; " +
  "connect-src 'self' varnoke: varnoke://app http://127.0.0.1:* http://localhost:* https:; " +
  "object-src 'none'; base-uri 'none'; form-action 'self'";
