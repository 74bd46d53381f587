// Identity-service stand-in for tests: HTTPS on the real ports, scripted per
// bearer token through files in a control folder (re-read on every request):
//
//   CONTROL/script.json   {"tokens": {TOKEN: ANSWER}, "foreign_cert": false}
//     ANSWER: {"status": 200, "user": {...}, "raw_body": "text instead of {"user":...}",
//              "body_size": N (pad the body with blanks to N bytes), "delay_ms": N,
//              "latch": NAME, "headers": {...}}
//     An unknown or missing token answers 401.
//   CONTROL/held/NAME     written when a request reaches latch NAME; the answer
//                         waits until CONTROL/release/NAME exists.
//   CONTROL/requests.jsonl one line per request: time, method, path, host, and the
//                         SHA-256 of the bearer token (never the token itself).
//   CONTROL/ready         written once every listener accepts connections.
//   POST|PUT /test/echo   answers what arrived, for tests of the HTTPS client.
//
// Usage: node server.mjs --tls DIR --control DIR --listen 127.0.0.1:443 [--listen ...]
// Routes live in the `routes` table; add an entry per endpoint.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import tls from 'node:tls';

const args = { listen: [] };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (key === 'listen') args.listen.push(process.argv[i + 1]);
  else args[key] = process.argv[i + 1];
}
const control = args.control;
fs.mkdirSync(path.join(control, 'held'), { recursive: true });
fs.mkdirSync(path.join(control, 'release'), { recursive: true });

const read = (f) => fs.readFileSync(path.join(args.tls, f));
const contexts = {
  test: tls.createSecureContext({ cert: read('server.pem'), key: read('server.key') }),
  foreign: tls.createSecureContext({ cert: read('foreign-server.pem'), key: read('foreign-server.key') }),
};

function script() {
  try {
    return JSON.parse(fs.readFileSync(path.join(control, 'script.json'), 'utf8'));
  } catch {
    return {};
  }
}

export const sha256 = (text) => createHash('sha256').update(text).digest('hex');

function bearer(req) {
  const m = /^Bearer (.*)$/.exec(req.headers.authorization || '');
  return m ? m[1] : null;
}

function logRequest(req, token) {
  const line = {
    time_ms: Date.now(),
    method: req.method,
    path: req.url,
    host: req.headers.host || '',
    port: req.socket.localPort,
    token_sha256: token === null ? null : sha256(token),
  };
  fs.appendFileSync(path.join(control, 'requests.jsonl'), JSON.stringify(line) + '\n');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForLatch(name) {
  fs.writeFileSync(path.join(control, 'held', name), '');
  while (!fs.existsSync(path.join(control, 'release', name))) await sleep(20);
}

function send(res, status, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), ...headers });
  res.end(body);
}

// GET /api/auth/me: the scripted answer of the bearer token.
async function me(req, res) {
  const token = bearer(req);
  const answer = (token !== null && (script().tokens || {})[token]) || null;
  if (!answer) return send(res, 401, '{"error":"invalid_token"}');
  if (answer.delay_ms) await sleep(answer.delay_ms);
  if (answer.latch) await waitForLatch(answer.latch);
  let body = answer.raw_body !== undefined ? answer.raw_body : JSON.stringify({ user: answer.user ?? null });
  if (answer.body_size) body = body.padEnd(answer.body_size, ' ');
  send(res, answer.status ?? 200, body, answer.headers || {});
}

// POST /test/echo: what arrived (method, headers, body), for tests of the HTTPS client.
async function echo(req, res) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  const answer = JSON.stringify({ method: req.method, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') });
  send(res, 200, answer, { 'X-Echo': 'yes' });
}

export const routes = {
  'GET /api/auth/me': me,
  'POST /test/echo': echo,
  'PUT /test/echo': echo,
};

function handler(req, res) {
  const route = routes[`${req.method} ${req.url.split('?')[0]}`];
  logRequest(req, bearer(req));
  if (!route) return send(res, 404, '{"error":"not_found"}');
  route(req, res).catch(() => res.destroy());
}

const options = {
  // Chosen per connection, so a test can switch to the untrusted certificate.
  SNICallback: (_name, cb) => cb(null, script().foreign_cert ? contexts.foreign : contexts.test),
  ...{ cert: read('server.pem'), key: read('server.key') },
};

let pending = args.listen.length;
for (const spec of args.listen) {
  const [host, port] = [spec.slice(0, spec.lastIndexOf(':')), Number(spec.slice(spec.lastIndexOf(':') + 1))];
  const server = https.createServer(options, handler);
  server.on('clientError', (_e, socket) => socket.destroy());
  server.listen(port, host, () => {
    if (--pending === 0) fs.writeFileSync(path.join(control, 'ready'), String(process.pid));
  });
}
process.on('SIGTERM', () => process.exit(0));
