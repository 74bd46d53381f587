// The research dispatcher driven black-box through the test host while signed
// in against the identity-service stand-in. Runs inside the private network
// namespace of tests/support/netns/run (the identity host names resolve to
// 127.0.0.1 and the stand-in's test CA is trusted there).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnStandIn } from '../support/stand_in_spawn.mjs';

import { startHost } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const BASE = 'https://id-a.varnoke.test';
const TOKEN = 'shell-blackbox-token-0123456789';
const USER = { id: 'user-1', email: 'researcher@example.test', status: 'active' };

let work;
let control;
let identity;
let host;

function script(tokens) {
  fs.writeFileSync(path.join(control, 'script.json'), JSON.stringify({ tokens }));
}

async function waitFor(predicate, what, ms = 15000) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

before(async () => {
  assert.ok(process.env.VARNOKE_TEST_TLS_DIR, 'run inside tests/support/netns/run');
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnoke-signed-in-'));
  control = path.join(work, 'control');
  fs.mkdirSync(control);
  script({ [TOKEN]: { status: 200, user: USER } });
  identity = spawnStandIn(process.execPath, [
    path.resolve(here, '../support/identity/server.mjs'),
    '--tls', process.env.VARNOKE_TEST_TLS_DIR, '--control', control,
    '--listen', '127.0.0.1:443', '--listen', '127.0.0.1:8080',
  ], { stdio: ['ignore', 'ignore', 'inherit'] });
  await waitFor(() => fs.existsSync(path.join(control, 'ready')), 'the identity stand-in');
  host = await startHost();
});

after(async () => {
  if (host) await host.stop();
  if (identity) identity.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
});

const research = (action, payload = {}) => host.invoke('research', { action, payload });

// Stores the preferences' text behind the back end's back.
function setPreferencesText(text) {
  const script = 'import sqlite3,sys\n' +
    'c=sqlite3.connect(sys.argv[1]); c.execute("INSERT OR REPLACE INTO settings VALUES(\'preferences\',?)",(sys.argv[2],)); c.commit()';
  const result = spawnSync('python3', ['-c', script, path.join(host.home, 'workspace.sqlite'), text], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
}

async function queueDialog(answer) {
  const res = await fetch(`${host.url}/test/dialog`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Varnoke-Token': host.token },
    body: JSON.stringify(answer),
  });
  assert.equal(res.status, 200);
}

test('signed out, an unknown action answers the sign-in check', async () => {
  assert.deepEqual(await research('no_such_action'), { ok: false, error: 'research_login_required' });
});

test('signed in, the dispatcher answers by the action table', async () => {
  const activated = await host.invoke('identity_session', { action: 'activate', payload: { base: BASE, token: TOKEN } });
  assert.equal(activated.ok, true, JSON.stringify(activated));
  assert.deepEqual(activated.value.user, USER);

  for (const action of ['no_such_action', 'State', 'state ']) {
    assert.deepEqual(await research(action), { ok: false, error: 'unknown_research_action' }, action);
  }

  // A dismissed dialog, queued or by default, answers {"cancelled":true}.
  await queueDialog({ open: null });
  assert.deepEqual(await research('import'), { ok: true, value: { cancelled: true } });
  assert.deepEqual(await research('import'), { ok: true, value: { cancelled: true } });

  // "HTML" is refused before any dialog: the queued answer is still there for "md".
  const target = path.join(work, 'report.md');
  await queueDialog({ save: target });
  assert.deepEqual(await research('export', { format: 'HTML' }), { ok: false, error: 'unsupported_export_format' });
  const md = await research('export', { format: 'md', locale: 'en' });
  assert.notDeepEqual(md, { ok: true, value: { cancelled: true } });
  assert.notDeepEqual(md, { ok: false, error: 'unsupported_export_format' });

  // The chosen file is imported with the payload as options.
  const file = path.join(work, 'rows.jsonl');
  fs.writeFileSync(file, '{"kind":"payoff","scenario":"A","payouts":["1","0"]}\n');
  await queueDialog({ open: file });
  const imported = await research('import', { venue: 'blackbox' });
  assert.equal(imported.ok, true, JSON.stringify(imported));
  assert.equal(imported.value.row_count, 1);
  assert.equal(imported.value.meta.venue, 'blackbox');

  const example = await research('load_example');
  assert.equal(example.ok, true, JSON.stringify(example));
  assert.equal(example.value.row_count, 11);
  assert.equal(fs.readFileSync(path.join(host.home, 'synthetic-example.json')).length, 1564);

  const state = await research('state');
  assert.equal(state.ok, true);
  assert.equal(state.value.objects.length, 2);
});

test('a call that asks for the outcome alone gets it without the value', async () => {
  const outcome = (payload) => host.invoke('research', { action: 'project_activate', payload }, { reply: 'outcome' });
  const { value: { active_project: id } } = await research('state');
  assert.deepEqual(await outcome({ id }), { ok: true });
  assert.deepEqual(await outcome({ id: 'no-such-project' }), { ok: false, error: 'unknown_project' });
  const whole = await research('project_activate', { id });
  assert.deepEqual(whole, await research('state'));
  // The handler is told so: with a snapshot that cannot be read (preferences
  // that are no JSON) the activation alone still succeeds.
  setPreferencesText('{');
  try {
    assert.deepEqual(await outcome({ id }), { ok: true });
    const unreadable = await research('project_activate', { id });
    assert.equal(unreadable.ok, false);
    assert.deepEqual(unreadable, await research('state'));
  } finally {
    setPreferencesText('{}');
  }
});

test('a token the service refuses ends the session', async () => {
  script({});
  const refused = await research('state');
  assert.equal(refused.ok, false);
  assert.notEqual(refused.error, 'unknown_research_action');
  script({ [TOKEN]: { status: 200, user: USER } });
  // The session is gone: nothing is verified any more until a new activation.
  assert.deepEqual(await research('state'), { ok: false, error: 'research_login_required' });
});
