// Black-box collection through the real command surface (the loopback test
// host): "source_save", then "source_collect" against the data-service
// stand-in, the stored object and the profile's health in the snapshot, and a
// provider credential kept only in the real keyring. Runs inside
//   netns/run (the sources namespace of src/sources/CMakeLists.txt) --
//     netns/no-secrets-in-output -- netns/keyring-session -- node --test collect.test.mjs
// with VARNOKE_TESTHOST naming the test-host program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startHost } from '../../e2e/harness.mjs';
import { spawnStandIn } from '../stand_in_spawn.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const logDir = process.env.VARNOKE_TEST_LOG_DIR || os.tmpdir();
const sha256 = (t) => createHash('sha256').update(t).digest('hex');

function secret(text) {
  if (process.env.VARNOKE_TEST_SECRETS_FILE) fs.appendFileSync(process.env.VARNOKE_TEST_SECRETS_FILE, text + '\n');
  return text;
}

const IDENTITY = 'https://id-a.varnoke.test';
const TOKEN = secret('collect-session-token-' + 'c'.repeat(20));
const CREDENTIAL = secret('provider-credential-' + 'p'.repeat(24));
const KALSHI = 'api.elections.kalshi.com';
const PROVIDER = 'data.provider-public.test';
let work, home, identityControl, apiControl, identity, api, host;

function writeJson(file, value) {
  fs.writeFileSync(file + '.tmp', JSON.stringify(value));
  fs.renameSync(file + '.tmp', file);
}
const scriptApi = (answers) => writeJson(path.join(apiControl, 'script.json'), { answers });
const apiRequests = () => {
  const file = path.join(apiControl, 'requests.jsonl');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : [];
};

async function waitFor(check, what) {
  const deadline = Date.now() + 10000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

function startNode(script, args, control, name) {
  fs.mkdirSync(control, { recursive: true });
  const out = fs.openSync(path.join(logDir, name + '.log'), 'a');
  return spawnStandIn(process.execPath, [script, ...args, '--control', control], { stdio: ['ignore', out, out] });
}

async function research(action, payload) {
  const envelope = await host.invoke('research', { action, payload });
  return envelope.ok ? { value: envelope.value } : { error: envelope.error };
}

before(async () => {
  assert.ok(process.env.VARNOKE_TEST_TLS_DIR, 'run inside tests/support/netns/run');
  work = fs.mkdtempSync(path.join(process.env.VARNOKE_TEST_WORK || os.tmpdir(), 'collect-'));
  // The home stays behind for the secret scan of no-secrets-in-output.
  home = path.join(process.env.VARNOKE_TEST_SCAN_DIR || work, 'collect-home');
  identityControl = path.join(work, 'identity');
  apiControl = path.join(work, 'api');
  fs.mkdirSync(identityControl);
  writeJson(path.join(identityControl, 'script.json'),
    { tokens: { [TOKEN]: { user: { id: 'u1', email: 'r@example.test', status: 'active' } } } });
  const tls = process.env.VARNOKE_TEST_TLS_DIR;
  identity = startNode(path.join(here, '../identity/server.mjs'), ['--tls', tls, '--listen', '127.0.0.1:443'],
    identityControl, 'collect-identity');
  api = startNode(path.join(here, 'api_server.mjs'),
    ['--tls', tls, '--listen', '127.0.0.2:443', '--listen', '203.0.113.10:443', '--listen', '10.20.30.40:443'], apiControl, 'collect-api');
  await waitFor(() => fs.existsSync(path.join(identityControl, 'ready')) && fs.existsSync(path.join(apiControl, 'ready')),
    'the stand-ins');

  host = await startHost({ home });
  const activated = await host.invoke('identity_session', { action: 'activate', payload: { base: IDENTITY, token: TOKEN } });
  assert.equal(activated.ok, true, JSON.stringify(activated));
});

after(async () => {
  if (host) {
    await host.stop();
    // The host's standard error joins the logs that are scanned for secrets.
    fs.writeFileSync(path.join(logDir, 'collect-testhost.stderr'), host.stderr());
  }
  identity?.kill('SIGTERM');
  api?.kill('SIGTERM');
});

test('a kalshi book is requested exactly and stored with its profile and version', async () => {
  assert.deepEqual(await research('source_save', {
    id: 'kalshi', config: { source_id: 'kalshi', profile_name: 'Main', enabled: true, parameters: { market: 'a b/c' } },
  }), { value: { saved: true } });
  scriptApi({ [`${KALSHI} GET /trade-api/v2/markets/a+b%2Fc/orderbook?depth=100`]: { json: { orderbook: { yes: [[40, 2]], no: [[55, 1]] } } } });
  const before = apiRequests().length;
  const stored = await research('source_collect', { id: 'kalshi', operation: 'book' });
  assert.ok(stored.value, JSON.stringify(stored));
  const sent = apiRequests().slice(before);
  assert.equal(sent.length, 1);
  assert.equal(`${sent[0].method} ${sent[0].host} ${sent[0].target}`,
    `GET ${KALSHI} /trade-api/v2/markets/a+b%2Fc/orderbook?depth=100`);

  const state = (await research('state', {})).value;
  const profile = state.sources.find((s) => s.id === 'kalshi');
  assert.equal(stored.value.meta.connection_profile, 'kalshi');
  assert.equal(stored.value.meta.config_version, profile.config.version);
  assert.equal(profile.health.status, 'response_saved');
  assert.equal(profile.health.normalized_rows, stored.value.row_count);
  assert.ok(state.objects.some((o) => o.object_id === stored.value.object_id));
});

test('a daily budget of one and a rate limit send nothing more', async () => {
  assert.deepEqual(await research('source_save', { id: 'kalshi:one', config: { source_id: 'kalshi', daily_budget: 1, parameters: { market: 'M' } } }),
    { value: { saved: true } });
  scriptApi({ '*': { status: 200, json: {} } });
  const before = apiRequests().length;
  assert.ok((await research('source_collect', { id: 'kalshi:one', operation: 'market' })).value);
  assert.deepEqual(await research('source_collect', { id: 'kalshi:one', operation: 'market' }), { error: 'request_budget_exceeded' });

  assert.deepEqual(await research('source_save', { id: 'kalshi:limited', config: { source_id: 'kalshi', parameters: { market: 'M' } } }),
    { value: { saved: true } });
  scriptApi({ '*': { status: 429, json: {}, headers: { 'Retry-After': '30' } } });
  assert.deepEqual(await research('source_collect', { id: 'kalshi:limited', operation: 'market' }), { error: 'rate_limited_retry_after:30' });
  scriptApi({ '*': { status: 200, json: {} } });
  assert.deepEqual(await research('source_collect', { id: 'kalshi:limited', operation: 'market' }), { error: 'source_rate_limit_cooldown' });
  assert.equal(apiRequests().length - before, 2);
});

test('a provider credential lives in the keyring and reaches only the provider', async () => {
  const config = {
    source_id: 'pmxt',
    parameters: { endpoint: `https://${PROVIDER}/v1/snapshot`, confirmed_domain: PROVIDER, billing_consent: true, license: 'licensed' },
  };
  assert.deepEqual(await research('source_save', { id: 'pmxt:main', config, credential: CREDENTIAL }), { value: { saved: true } });
  const stored = execFileSync('secret-tool', ['lookup', 'service', 'VarnokeResearch', 'account', 'pmxt:main'], { encoding: 'utf8' });
  assert.equal(stored, CREDENTIAL);

  scriptApi({ [`${PROVIDER} GET /v1/snapshot`]: { json: { data: [] } } });
  const before = apiRequests().length;
  const collected = await research('source_collect', { id: 'pmxt:main', operation: 'provider' });
  assert.ok(collected.value, JSON.stringify(collected));
  const sent = apiRequests().slice(before);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].authorization_sha256, sha256('Bearer ' + CREDENTIAL));
  assert.equal(collected.value.meta.license, 'licensed');

  const state = (await research('state', {})).value;
  const profile = state.sources.find((s) => s.id === 'pmxt:main');
  assert.equal(profile.config.has_credential, true);
  assert.ok(!JSON.stringify(state).includes(CREDENTIAL));

  // A private provider host is refused before any traffic.
  await research('source_save', {
    id: 'pmxt:private',
    config: { source_id: 'pmxt', parameters: { endpoint: 'https://data.provider-private.test/v1', confirmed_domain: 'data.provider-private.test', billing_consent: true } },
  });
  assert.deepEqual(await research('source_collect', { id: 'pmxt:private', operation: 'provider' }),
    { error: 'public_provider_domain_required' });
  assert.equal(apiRequests().length - before, 1);

  // Nowhere in the workspace folder.
  const files = fs.readdirSync(home, { recursive: true }).map((f) => path.join(home, f)).filter((f) => fs.statSync(f).isFile());
  assert.ok(files.some((f) => f.endsWith('workspace.sqlite')));
  for (const f of files) assert.ok(!fs.readFileSync(f).includes(CREDENTIAL), f);
});
