// Black-box cases of the identity_session and remembered_login commands through
// the real command surface (the loopback test host), against the identity
// stand-in over HTTPS and a real keyring. Runs inside
//   netns/run --host A --host B -- netns/no-secrets-in-output -- netns/keyring-session --
//     node --test commands.test.mjs
// with VARNOKE_TESTHOST naming the test-host program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { spawnStandIn } from '../stand_in_spawn.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const BASE = 'https://id-a.varnoke.test';
const BASE_8080 = 'https://id-a.varnoke.test:8080';
const logDir = process.env.VARNOKE_TEST_LOG_DIR || os.tmpdir();
const sha256 = (t) => createHash('sha256').update(t).digest('hex');

function secret(text) {
  if (process.env.VARNOKE_TEST_SECRETS_FILE) fs.appendFileSync(process.env.VARNOKE_TEST_SECRETS_FILE, text + '\n');
  return text;
}

const TOKEN = secret('cmd-token-' + 'z'.repeat(30));
const PASSWORD = secret('Remembered-Password-77');
let control, standIn, host, work;

function script(tokens) {
  fs.writeFileSync(path.join(control, 'script.json.tmp'), JSON.stringify({ tokens }));
  fs.renameSync(path.join(control, 'script.json.tmp'), path.join(control, 'script.json'));
}
function requestsWith(token) {
  const file = path.join(control, 'requests.jsonl');
  if (!fs.existsSync(file)) return 0;
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map(JSON.parse)
    .filter((r) => r.token_sha256 === sha256(token)).length;
}
const user = (id, email) => ({ user: { id, email, status: 'active' } });

async function invoke(command, action, payload) {
  const res = await fetch(host.url + '/invoke', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Varnoke-Token': host.token, Origin: host.url },
    body: JSON.stringify({ command, args: { action, payload } }),
  });
  assert.equal(res.status, 200);
  const envelope = await res.json();
  return envelope.ok ? { value: envelope.value } : { error: envelope.error };
}

async function waitFor(check, what) {
  const deadline = Date.now() + 10000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

before(async () => {
  work = fs.mkdtempSync(path.join(process.env.VARNOKE_TEST_WORK || os.tmpdir(), 'commands-'));
  control = path.join(work, 'control');
  fs.mkdirSync(control);
  script({});
  const out = fs.openSync(path.join(logDir, 'commands-stand-in.log'), 'a');
  standIn = spawnStandIn(process.execPath, [path.join(here, 'server.mjs'), '--tls', process.env.VARNOKE_TEST_TLS_DIR,
    '--control', control, '--listen', '127.0.0.1:443', '--listen', '127.0.0.1:8080'],
  { stdio: ['ignore', out, out] });
  await waitFor(() => fs.existsSync(path.join(control, 'ready')), 'the stand-in');

  const hostErr = fs.openSync(path.join(logDir, 'commands-testhost.stderr'), 'a');
  const child = spawnStandIn(process.env.VARNOKE_TESTHOST, [], {
    env: { ...process.env, VARNOKE_RESEARCH_HOME: path.join(work, 'home') },
    stdio: ['ignore', 'pipe', hostErr],
  });
  host = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const m = /^VARNOKE_TESTHOST (http:\/\/127\.0\.0\.1:\d+) ([0-9a-f]{64})\n/.exec(text);
      if (m) resolve({ url: m[1], token: m[2], child });
    });
    child.on('exit', (code) => reject(new Error('test host exited ' + code)));
  });
});

after(() => {
  host?.child.kill('SIGTERM');
  standIn?.kill('SIGTERM');
});

test('policy', async () => {
  assert.deepEqual(await invoke('identity_session', 'policy', {}), {
    value: { development_loopback: false, official_hosts: ['id-a.varnoke.test', 'id-b.varnoke.test'], official_ports: [443, 8080] },
  });
});

test('untrusted bases and bad token lengths send no request', async () => {
  script({ [TOKEN]: user('u1', 'Ann@Example.com') });
  for (const base of ['http://id-a.varnoke.test', 'https://id-a.varnoke.test:8443', 'https://id-a.varnoke.test/x',
    'https://id-a.varnoke.test/?', 'https://id-a.varnoke.test/#', 'https://u@id-a.varnoke.test', 'https://127.0.0.1',
    'https://[::1]', 'https://other.varnoke.test']) {
    assert.deepEqual(await invoke('identity_session', 'activate', { base, token: TOKEN }),
      { error: 'untrusted_identity_service' }, base);
  }
  for (const n of [19, 513]) {
    const t = secret('t'.repeat(n));
    assert.deepEqual(await invoke('identity_session', 'activate', { base: BASE, token: t }), { error: 'research_login_required' });
    assert.equal(requestsWith(t), 0);
  }
  assert.equal(requestsWith(TOKEN), 0);
});

test('sign-in, a changed user at the service, and the gate of research actions', async () => {
  script({ [TOKEN]: user('u1', 'Ann@Example.com') });
  assert.deepEqual(await invoke('identity_session', 'activate', { base: BASE + '/', token: TOKEN }),
    { value: { user: { id: 'u1', email: 'Ann@Example.com', status: 'active' } } });
  assert.deepEqual(await invoke('identity_session', 'verify', {}), { value: { ok: true } });
  assert.ok((await invoke('research', 'state', {})).value);

  script({ [TOKEN]: user('u2', 'Ann@Example.com') });
  assert.deepEqual(await invoke('identity_session', 'verify', {}), { error: 'research_session_changed' });
  assert.deepEqual(await invoke('research', 'state', {}), { error: 'research_login_required' });
  assert.deepEqual(await invoke('identity_session', 'verify', {}), { error: 'research_login_required' });
});

test('remembered logins: lower-cased e-mail, one entry per origin', async () => {
  script({ [TOKEN]: user('u1', 'Ann@Example.com') });
  assert.ok((await invoke('identity_session', 'activate', { base: BASE, token: TOKEN })).value);
  assert.deepEqual(await invoke('remembered_login', 'save', { base: BASE, email: ' ANN@example.COM ', password: PASSWORD }),
    { value: { saved: true } });
  assert.deepEqual(await invoke('remembered_login', 'load', { base: 'https://ID-A.varnoke.test:443' }),
    { value: { email: 'ann@example.com', password: PASSWORD, saved: true } });
  assert.deepEqual(await invoke('remembered_login', 'load', { base: BASE_8080 }), { value: { saved: false } });
  // Saving for another origin than the session's is refused.
  assert.deepEqual(await invoke('remembered_login', 'save', { base: BASE_8080, email: 'ann@example.com', password: PASSWORD }),
    { error: 'research_session_changed' });
  assert.deepEqual(await invoke('remembered_login', 'save', { base: BASE, email: 'ann@example.com', password: 'short' }),
    { error: 'login_vault_invalid' });
  assert.deepEqual(await invoke('remembered_login', 'forget', { base: BASE }), { value: { saved: false } });
  assert.deepEqual(await invoke('remembered_login', 'load', { base: BASE }), { value: { saved: false } });
  assert.deepEqual(await invoke('identity_session', 'clear', { token: TOKEN }), { value: { ok: true } });
  assert.deepEqual(await invoke('remembered_login', 'save', { base: BASE, email: 'ann@example.com', password: PASSWORD }),
    { error: 'research_login_required' });
});
