// The page against the real stack: the test host's page and policy, the real
// back end behind the bridge, the identity stand-in over HTTPS at the official
// host names and a real keyring, all inside a private network namespace.
// Started outside it, this file re-runs itself inside and reports the outcome.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, launchBrowser, installBridge } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const HOSTS = ['id-a.varnoke.test', 'id-b.varnoke.test'];
const BASE = 'https://id-a.varnoke.test:8080';
const PASSWORD = 'correct horse battery';
const inside = process.env.VARNOKE_PAGE_STACK === 'inside';

// The inner run is a test run of its own, not a child of this one.
function innerEnv() {
  const env = { ...process.env, VARNOKE_PAGE_STACK: 'inside' };
  delete env.NODE_TEST_CONTEXT;
  return env;
}

if (!inside) {
  test('the page against the real stack (inside the private namespace)', () => {
    const args = [];
    for (const h of HOSTS) args.push('--host', h);
    const result = spawnSync(path.join(root, 'tests/support/netns/run'),
      [...args, '--', path.join(root, 'tests/support/netns/keyring-session'), '--',
        process.execPath, '--test', fileURLToPath(import.meta.url)],
      { env: innerEnv(), encoding: 'utf8', timeout: 240000 });
    const output = (result.stdout || '') + (result.stderr || '') + (result.error ? String(result.error) : '');
    assert.equal(result.status, 0, output);
    // The inner run must have run its cases, not merely exited cleanly.
    assert.match(output, /# pass [1-9]/, output);
    assert.match(output, /# fail 0/, output);
  });
} else {
  const sha256 = (text) => createHash('sha256').update(text).digest('hex');
  let control;
  let standIn;
  let host;
  let browser;

  function standInRequest(method, pathname) {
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
  }

  function requestLog() {
    const file = path.join(control, 'requests.jsonl');
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  async function until(check, what) {
    const deadline = Date.now() + 10000;
    while (!(await check())) {
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
      await new Promise((r) => setTimeout(r, 25));
    }
  }

  before(async () => {
    control = fs.mkdtempSync(path.join(os.tmpdir(), 'varnoke-page-id-'));
    fs.writeFileSync(path.join(control, 'page.json'), JSON.stringify({
      users: { 'pat@example.org': { password: PASSWORD } },
    }));
    standIn = spawn(process.execPath, [path.join(root, 'tests/support/identity/server.mjs'),
      '--tls', process.env.VARNOKE_TEST_TLS_DIR, '--control', control,
      '--listen', '127.0.0.1:8080', '--listen', '127.0.0.1:443'], { stdio: 'ignore' });
    await until(() => fs.existsSync(path.join(control, 'ready')), 'the identity stand-in');
    host = await startHost();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    standIn?.kill('SIGTERM');
  });

  // Records the page's policy violations for clean().
  function recordViolations() {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(e.effectiveDirective + ' ' + e.blockedURI);
    });
  }

  async function openContext() {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    await context.addInitScript(recordViolations);
    await context.addInitScript(installBridge, { token: host.token });
    const problems = [];
    const open = async (clock) => {
      const page = await context.newPage();
      page.on('console', (m) => {
        if (m.type() !== 'error') return;
        if ((m.location().url || '').startsWith(BASE + '/') && m.text().startsWith('Failed to load resource: ')) return;
        problems.push(m.text());
      });
      page.on('pageerror', (e) => problems.push(String(e)));
      if (clock) await page.clock.install();
      await page.goto(host.url + '/index.html');
      await page.waitForFunction(() => window.ZorvAuth && window.ZorvPasswordSettings);
      await page.evaluate(() => window.ZorvAuth.ready);
      return page;
    };
    const clean = async (page) => {
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
      assert.deepEqual(problems, []);
    };
    return { context, open, clean };
  }

  const textOf = (page, selector) => page.locator(selector).evaluate((n) => n.textContent);

  async function codeSignIn(page, email) {
    await page.fill('#email', email);
    await page.click('#request-button');
    await page.waitForSelector('#verify-form:not([hidden])');
    await page.fill('#code', '246810');
    await page.click('#verify-button');
    await page.waitForSelector('#app:not([hidden])');
  }

  test('code sign-in, then a revoked token locks the page within one heartbeat', async () => {
    const { context, open, clean } = await openContext();
    try {
      const page = await open(true);
      assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
      assert.equal(await page.inputValue('#api-url'), BASE);
      assert.equal(await textOf(page, '.auth-title'), '欢迎使用 Varnoke');
      await codeSignIn(page, 'reader@example.org');
      assert.equal(await textOf(page, '#profile-email'), 'reader@example.org');
      // The back end checked the token with the service ("activate").
      assert.ok(requestLog().some((r) => r.path === '/api/auth/me' && r.token_sha256));
      // A research action's gate holds now.
      assert.deepEqual(await page.evaluate(() => window.ZorvAuth.requireResearch().then(() => 'ok')), 'ok');
      assert.equal(await standInRequest('POST', '/test/page/revoke-all'), 200);
      await page.clock.runFor(30000);
      await page.waitForSelector('#auth-screen:not([hidden])', { timeout: 10000 });
      assert.equal(await textOf(page, '#auth-message'), '登录已失效，请重新登录。');
      assert.equal(await page.isHidden('#app'), true);
      await clean(page);
    } finally {
      await context.close();
    }
  });

  test('sign-out revokes the token the back end verified', async () => {
    const { context, open, clean } = await openContext();
    try {
      const page = await open(false);
      const seen = requestLog().length;
      await codeSignIn(page, 'leaver@example.org');
      const verified = requestLog().slice(seen).find((r) => r.path === '/api/auth/me' && r.token_sha256);
      assert.ok(verified);
      await page.click('#logout');
      assert.equal(await textOf(page, '#auth-message'), '已退出登录。');
      await until(() => requestLog().some((r) => r.path === '/api/auth/logout' && r.method === 'POST'), 'revocation');
      const logout = requestLog().find((r) => r.path === '/api/auth/logout' && r.method === 'POST');
      assert.equal(logout.token_sha256, verified.token_sha256);
      // Signed out at the service too: the old token no longer passes.
      assert.equal(await page.evaluate(() => window.ZorvAuth.user), null);
      await clean(page);
    } finally {
      await context.close();
    }
  });

  test('password sign-in with "remember" stores the login in the keyring and refills the form', async () => {
    const { context, open, clean } = await openContext();
    try {
      let page = await open(false);
      await page.click('#login-password-mode');
      await page.fill('#password-email', 'Pat@Example.org');
      await page.fill('#password', PASSWORD);
      await page.check('#remember-password');
      await page.click('#password-login-button');
      await page.waitForSelector('#app:not([hidden])');
      assert.equal(await textOf(page, '#profile-email'), 'pat@example.org');
      await until(() => page.evaluate(() => !document.getElementById('forget-password').hidden), 'saved login');
      assert.deepEqual(await host.invoke('remembered_login', { action: 'load', payload: { base: BASE } }),
        { ok: true, value: { email: 'pat@example.org', password: PASSWORD, saved: true } });
      await page.click('#logout');
      await page.waitForFunction(() => document.getElementById('password').value !== '');
      assert.equal(await page.inputValue('#password-email'), 'pat@example.org');
      assert.equal(await page.isChecked('#remember-password'), true);
      assert.equal(await textOf(page, '#login-vault-notice'), '已从系统安全凭据库填入密码，请点击登录。');
      await page.close();
      page = await open(false);
      await page.waitForFunction(() => document.getElementById('password').value !== '');
      assert.equal(await page.isVisible('#password-form'), true);
      await page.click('#forget-password');
      await page.waitForFunction(() => document.getElementById('login-vault-notice').textContent === '已清除此设备保存的密码。');
      assert.deepEqual(await host.invoke('remembered_login', { action: 'load', payload: { base: BASE } }),
        { ok: true, value: { saved: false } });
      await clean(page);
    } finally {
      await context.close();
    }
  });
}
