// A workspace of the size the page must stay quick with: eight completed
// "history" tasks, each over its own 10,000-row order-book import, whose
// results make a snapshot of about 50 MiB, beside an empty project (the
// active one). Built through the real back end of the test host, signed in
// against the identity stand-in, so it runs inside the private network
// namespace of tests/support/netns/run. As a program, `node
// large_workspace.mjs HOME` builds the workspace into HOME and exits.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost } from '../../tests/e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const kTasks = 8;
export const kInputRows = 10000;
export const IDENTITY_BASE = 'https://id-a.varnoke.test:8080';
const kToken = 'bench-large-workspace-token-0123456789';
const kUser = { id: 'user-bench', email: 'bench@example.org', status: 'active' };
const kStartMs = 15000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The identity stand-in on the official host names; it answers the page's
// own sign-in too (any address, code 246810).
export async function startIdentity() {
  if (!process.env.VARNOKE_TEST_TLS_DIR) throw new Error('run inside tests/support/netns/run');
  const control = fs.mkdtempSync(path.join(os.tmpdir(), 'varnoke-bench-id-'));
  fs.writeFileSync(path.join(control, 'script.json'), JSON.stringify({ tokens: { [kToken]: { status: 200, user: kUser } } }));
  const child = spawn(process.execPath, [path.resolve(here, '../../tests/support/identity/server.mjs'),
    '--tls', process.env.VARNOKE_TEST_TLS_DIR, '--control', control,
    '--listen', '127.0.0.1:443', '--listen', '127.0.0.1:8080'], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const end = Date.now() + kStartMs;
  while (!fs.existsSync(path.join(control, 'ready'))) {
    if (Date.now() > end) throw new Error('the identity stand-in did not start');
    await sleep(50);
  }
  return {
    // Resolves once the stand-in has ended and freed its ports.
    async stop() {
      child.kill('SIGTERM');
      await exited;
      fs.rmSync(control, { recursive: true, force: true });
    },
  };
}

// One command through the test host, answered uncompressed: the envelope
// text and the milliseconds from sending to its last byte. `reply`
// "outcome" asks for the envelope's outcome alone.
export function invokeText(host, command, args, reply) {
  const body = JSON.stringify(reply === 'outcome' ? { command, args, reply } : { command, args });
  const url = new URL(host.url);
  const started = performance.now();
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: url.hostname, port: url.port, method: 'POST', path: '/invoke', agent: false,
      headers: {
        'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body),
        'Accept-Encoding': 'identity', 'X-Varnoke-Token': host.token,
      },
    }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ text: Buffer.concat(chunks).toString('utf8'), ms: performance.now() - started }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function research(host, action, payload = {}) {
  const envelope = JSON.parse((await invokeText(host, 'research', { action, payload })).text);
  if (!envelope.ok) throw new Error(action + ': ' + envelope.error);
  return envelope.value;
}

// One order-book snapshot a line, the shape an import of normalized records takes.
function bookLines(input) {
  const lines = [];
  for (let i = 0; i < kInputRows; i += 1) {
    lines.push(JSON.stringify({
      kind: 'book', venue: 'BENCH', market_id: 'M' + ((input * 7919 + i) % 97), outcome: 'YES', unit: 'token',
      ts_ms: 1700000000000 + i * 1000, snapshot: true,
      bids: [['0.40', String(1000 + (i % 900))], ['0.39', '2500'], ['0.38', '4000']],
      asks: [['0.42', String(1000 + (i % 700))], ['0.43', '2500'], ['0.44', '4000']],
    }));
  }
  return lines.join('\n') + '\n';
}

async function queueOpen(host, file) {
  const res = await fetch(`${host.url}/test/dialog`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Varnoke-Token': host.token },
    body: JSON.stringify({ open: file }),
  });
  if (res.status !== 200) throw new Error('dialog queue answered ' + res.status);
}

// Fills the test host's workspace; answers the ids of the large project
// and of the empty one, which is left active.
export async function fillWorkspace(host) {
  const activated = JSON.parse((await invokeText(host, 'identity_session',
    { action: 'activate', payload: { base: IDENTITY_BASE, token: kToken } })).text);
  if (!activated.ok) throw new Error('activate: ' + activated.error);
  const large = (await research(host, 'state')).active_project;
  const files = fs.mkdtempSync(path.join(os.tmpdir(), 'varnoke-bench-books-'));
  try {
    for (let input = 0; input < kTasks; input += 1) {
      const file = path.join(files, `books-${input}.jsonl`);
      fs.writeFileSync(file, bookLines(input));
      await queueOpen(host, file);
      const object = await research(host, 'import', {
        profile: 'normalized', venue: 'BENCH', provider: 'user_file', license: 'unknown', mapping: {}, constants: {}, sensitive: false,
      });
      const task = await research(host, 'task_prepare', { module: 'history', parameters: { size: '100' }, input_ids: [object.object_id] });
      await research(host, 'task_run', { id: task.id });
    }
  } finally {
    fs.rmSync(files, { recursive: true, force: true });
  }
  await research(host, 'project_create', { name: 'Empty' });
  const empty = (await research(host, 'state')).active_project;
  return { large, empty };
}

async function main() {
  const home = process.argv[2];
  if (!home || !path.isAbsolute(home)) throw new Error('usage: large_workspace.mjs ABSOLUTE_HOME');
  const identity = await startIdentity();
  const host = await startHost({ home });
  try {
    const { large, empty } = await fillWorkspace(host);
    console.log(`workspace in ${home}: ${kTasks} results in project ${large}, empty project ${empty} active`);
  } finally {
    await host.stop();
    await identity.stop();
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
