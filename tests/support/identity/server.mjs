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

// ---- Page-side endpoints (browser tests of the embedded page) ----
// The sign-in paths the page calls itself, with CORS for the page's origin.
// Accounts come from CONTROL/page.json, re-read on every request:
//   {"code": "246810", "password_code": "135790",
//    "users": {EMAIL: {"password": "...", "status": "active"}},
//    "latches": {PATH: NAME}}   (the first request to PATH waits on latch NAME)
// Tokens issued here live in memory and are answered by GET /api/auth/me as
// well; POST /test/page/revoke-all ends them all.
const page = { tokens: new Map(), accounts: new Map(), latchesUsed: new Set(), serial: 0 };
const PAGE_ORIGIN = /^(http:\/\/(127\.0\.0\.1|localhost)(:\d+)?|varnoke:\/\/app)$/;

function pageConfig() {
  try {
    return JSON.parse(fs.readFileSync(path.join(control, 'page.json'), 'utf8'));
  } catch {
    return {};
  }
}

function pageCors(req) {
  const origin = req.headers.origin || '';
  if (!PAGE_ORIGIN.test(origin)) return {};
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Allow-Headers': 'Content-Type, Authorization',
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
    Vary: 'Origin',
  };
}

async function pageBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  try {
    const value = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
    return value && typeof value === 'object' ? value : {};
  } catch {
    return {};
  }
}

function pageAccount(email) {
  const configured = (pageConfig().users || {})[email];
  if (!page.accounts.has(email)) {
    page.accounts.set(email, { id: 'user-' + sha256(email).slice(0, 12), email, password: null });
  }
  const account = page.accounts.get(email);
  if (configured && account.password === null && typeof configured.password === 'string') account.password = configured.password;
  account.status = (configured && configured.status) || 'active';
  return account;
}

function pageUser(account) {
  return { id: account.id, email: account.email, status: account.status, has_password: account.password !== null };
}

function pageIssue(account) {
  page.serial += 1;
  const token = 'page-' + String(page.serial).padStart(6, '0') + '-' + sha256(account.email + page.serial).slice(0, 32);
  page.tokens.set(token, account.email);
  return { token, user: pageUser(account) };
}

async function pageLatch(route) {
  const name = (pageConfig().latches || {})[route];
  if (!name || page.latchesUsed.has(name)) return;
  page.latchesUsed.add(name);
  await waitForLatch(name);
}

function pageRoute(pathName, answer) {
  routes[`OPTIONS ${pathName}`] = async (req, res) => {
    res.writeHead(204, pageCors(req));
    res.end();
  };
  routes[`${pathName === '/downloads/release.json' ? 'GET' : 'POST'} ${pathName}`] = async (req, res) => {
    const body = await pageBody(req);
    const token = bearer(req);
    const who = token !== null ? page.tokens.get(token) : undefined;
    await pageLatch(pathName);
    const [status, value] = answer(body, token, who);
    send(res, status, JSON.stringify(value), pageCors(req));
  };
}

const pageError = (status, error) => [status, { error }];

pageRoute('/api/auth/request-code', (body) => {
  if (typeof body.email !== 'string' || !/^[^@\s]+@[^@\s]+$/.test(body.email)) return pageError(400, 'invalid_email');
  pageAccount(body.email);
  return [200, { ok: true }];
});
pageRoute('/api/auth/verify', (body) => {
  const code = pageConfig().code || '246810';
  if (typeof body.email !== 'string' || !page.accounts.has(body.email) || body.code !== code) {
    return pageError(400, 'invalid_or_expired_code');
  }
  return [200, pageIssue(pageAccount(body.email))];
});
pageRoute('/api/auth/password/login', (body) => {
  if (typeof body.email !== 'string') return pageError(400, 'invalid_request');
  const account = pageAccount(body.email);
  if (account.password === null || account.password !== body.password) return pageError(401, 'invalid_credentials');
  return [200, pageIssue(account)];
});
pageRoute('/api/auth/password/code', (_body, _token, who) => (who ? [200, { ok: true }] : pageError(401, 'unauthorized')));
pageRoute('/api/auth/password/set', (body, _token, who) => {
  if (!who) return pageError(401, 'unauthorized');
  const account = pageAccount(who);
  const proof = body.code === (pageConfig().password_code || '135790') ||
    (account.password !== null && body.current_password === account.password);
  if (!proof) return pageError(400, 'password_verification_failed');
  if (typeof body.password !== 'string' || [...body.password].length < 12 || [...body.password].length > 128) {
    return pageError(400, 'password_policy');
  }
  account.password = body.password;
  for (const [t, email] of page.tokens) if (email === who) page.tokens.delete(t);
  return [200, pageIssue(account)];
});
pageRoute('/api/auth/logout', (_body, token, who) => {
  if (!who) return pageError(401, 'unauthorized');
  page.tokens.delete(token);
  return [200, { ok: true }];
});
pageRoute('/downloads/release.json', () => [200, { version: '0.6.0' }]);

routes['POST /test/page/revoke-all'] = async (_req, res) => {
  page.tokens.clear();
  send(res, 200, '{"ok":true}');
};

// GET /api/auth/me also answers the tokens issued above (the back end's
// identity check and the page's own check in a plain browser).
{
  const scripted = routes['GET /api/auth/me'];
  routes['OPTIONS /api/auth/me'] = async (req, res) => {
    res.writeHead(204, pageCors(req));
    res.end();
  };
  routes['GET /api/auth/me'] = async (req, res) => {
    const token = bearer(req);
    const email = token !== null ? page.tokens.get(token) : undefined;
    if (email === undefined) return scripted(req, res);
    send(res, 200, JSON.stringify({ user: pageUser(pageAccount(email)) }), pageCors(req));
  };
}
// ---- end of the page-side endpoints ----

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
