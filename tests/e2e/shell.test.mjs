// The shell as the page meets it: the policy, the bridge, the command names,
// and the test host's own refusals.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';

import { startHost, launchBrowser, openPage, EXPECTED_POLICY } from './harness.mjs';

let host;
let chromium;
before(async () => {
  host = await startHost();
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
  const { code, signal } = await host.stop();
  assert.ok(code === 0 || signal === 'SIGTERM', `test host ended with ${code} ${signal}`);
});

test('the page loads with its policy and no violation or console error', async () => {
  const browser = await openPage(chromium, host);
  try {
    const response = await browser.goto('/index.html');
    assert.equal(response.status(), 200);
    assert.equal(response.headers()['content-security-policy'], EXPECTED_POLICY);
    assert.equal(response.headers()['x-content-type-options'], 'nosniff');
    await browser.page.waitForTimeout(300);
    await browser.assertClean(assert);
  } finally {
    await browser.close();
  }
});

test('the policy refuses an inline script and a plain-HTTP fetch off the machine', async () => {
  const browser = await openPage(chromium, host);
  try {
    await browser.goto('/index.html');
    const outcome = await browser.page.evaluate(async () => {
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.append(s);
      let fetched;
      try {
        await fetch('http://example.invalid/data');
        fetched = 'fetched';
      } catch (e) {
        fetched = e.name;
      }
      await new Promise((r) => setTimeout(r, 50));
      return { inlineRan: window.__inlineRan === true, fetched };
    });
    assert.deepEqual(outcome, { inlineRan: false, fetched: 'TypeError' });
    const directives = (await browser.violations()).map((v) => v.directive).sort();
    assert.deepEqual(directives, ['connect-src', 'script-src-elem']);
    // Refused by the policy, not by the harness: nothing tried to leave the host.
    assert.deepEqual(browser.escaped, []);
    assert.deepEqual(browser.pageErrors, []);
  } finally {
    await browser.close();
  }
});

test('a command through the bridge answers and other names are refused', async () => {
  const browser = await openPage(chromium, host);
  try {
    await browser.goto('/index.html');
    const answers = await browser.page.evaluate(async () => {
      const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
      return {
        state: await settle(window.varnoke.invoke('research', { action: 'state', payload: {} })),
        policy: await settle(window.varnoke.invoke('identity_session', { action: 'policy', payload: {} })),
        nullPayload: await settle(window.varnoke.invoke('research', { action: 'state', payload: null })),
        noPayload: await settle(window.varnoke.invoke('research', { action: 'state' })),
        upper: await settle(window.varnoke.invoke('Research', { action: 'state', payload: {} })),
        builtin: await settle(window.varnoke.invoke('plugin:window|create', { action: 'x', payload: {} })),
      };
    });
    // Signed out: the sign-in check answers before any action runs.
    assert.deepEqual(answers.state, { error: 'research_login_required' });
    assert.deepEqual(answers.policy.value?.official_ports, [443, 8080]);
    assert.deepEqual(answers.nullPayload, { error: 'research_login_required' });
    assert.deepEqual(answers.noPayload, { error: 'invalid_command_argument:payload' });
    assert.deepEqual(answers.upper, { error: 'unknown_command' });
    assert.deepEqual(answers.builtin, { error: 'unknown_command' });
    await browser.assertClean(assert);
  } finally {
    await browser.close();
  }
});

// Raw requests, so that Host and Origin can be set freely.
function request({ path, method = 'POST', headers = {}, body = '' }) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: host.port, path, method, headers: { 'Content-Length': Buffer.byteLength(body), ...headers } },
      (res) => {
        let text = '';
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, text }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

test('the test host refuses a wrong token, a foreign Host and a foreign Origin', async () => {
  const own = `127.0.0.1:${host.port}`;
  const body = JSON.stringify({ command: 'research', args: { action: 'state', payload: {} } });
  const cases = [
    { name: 'right token', headers: { Host: own, 'X-Varnoke-Token': host.token }, status: 200 },
    { name: 'same origin', headers: { Host: own, Origin: `http://${own}`, 'X-Varnoke-Token': host.token }, status: 200 },
    { name: 'no token', headers: { Host: own }, status: 403 },
    { name: 'wrong token', headers: { Host: own, 'X-Varnoke-Token': host.token.replace(/.$/, (c) => (c === '0' ? '1' : '0')) }, status: 403 },
    { name: 'foreign host', headers: { Host: 'localhost:' + host.port, 'X-Varnoke-Token': host.token }, status: 403 },
    { name: 'foreign origin', headers: { Host: own, Origin: 'http://evil.test', 'X-Varnoke-Token': host.token }, status: 403 },
  ];
  for (const c of cases) {
    for (const path of ['/invoke', '/test/dialog']) {
      const payload = path === '/invoke' ? body : JSON.stringify({ save: null });
      const res = await request({ path, headers: c.headers, body: payload });
      assert.equal(res.status, c.status, `${c.name} ${path}`);
    }
  }
  const asset = await request({ path: '/index.html', method: 'GET', headers: { Host: 'evil.test' } });
  assert.equal(asset.status, 403);
  const missing = await request({ path: '/favicon.ico', method: 'GET', headers: { Host: own } });
  assert.equal(missing.status, 404);
});
