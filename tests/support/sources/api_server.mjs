// Stand-in of the public data services and of data providers for tests:
// HTTPS on the real port of every address it is told to listen on, answering
// as whichever host the request names, scripted per host and path through a
// file in a control folder (re-read on every request):
//
//   CONTROL/script.json  {"answers": {KEY: ANSWER}}
//     KEY, tried in this order: "HOST METHOD /path?query", "HOST METHOD /path",
//     "HOST *", "*". Without a match the answer is 404 {"error":"not_scripted"}.
//     ANSWER: {"status": 200, "headers": {...}, "json": VALUE | "body": "text",
//              "body_size": N (pad the body with blanks to N bytes),
//              "delay_ms": N (before the headers), "stall_ms": N (after the
//              headers, before the body), "abort": "before_headers" | "mid_body"}
//   CONTROL/requests.jsonl one line per request: time, local address and port,
//     method, host, the raw request target, content type, user agent, the
//     request body, and the SHA-256 of an Authorization header (never the header).
//   CONTROL/ready          written once every listener accepts connections.
//
// Usage: node api_server.mjs --tls DIR --control DIR --listen ADDR:PORT [--listen ...]
// (an IPv6 ADDR in brackets)
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

const args = { listen: [] };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (key === 'listen') args.listen.push(process.argv[i + 1]);
  else args[key] = process.argv[i + 1];
}
const control = args.control;
const read = (f) => fs.readFileSync(path.join(args.tls, f));
const sha256 = (text) => createHash('sha256').update(text).digest('hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function script() {
  try {
    return JSON.parse(fs.readFileSync(path.join(control, 'script.json'), 'utf8'));
  } catch {
    return {};
  }
}

function answerFor(host, method, target) {
  const answers = script().answers || {};
  const pathOnly = target.split('?')[0];
  for (const key of [`${host} ${method} ${target}`, `${host} ${method} ${pathOnly}`, `${host} *`, '*']) {
    if (answers[key]) return answers[key];
  }
  return { status: 404, json: { error: 'not_scripted' } };
}

function bodyOf(answer) {
  let text = answer.body !== undefined ? answer.body : JSON.stringify(answer.json ?? {});
  let body = Buffer.from(text, 'utf8');
  if (answer.body_size && answer.body_size > body.length) {
    const padded = Buffer.alloc(answer.body_size, ' ');
    body.copy(padded);
    body = padded;
  }
  return body;
}

async function handler(req, res) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  const host = (req.headers.host || '').replace(/:\d+$/, '');
  const line = {
    time_ms: Date.now(),
    local_address: req.socket.localAddress,
    local_port: req.socket.localPort,
    method: req.method,
    host,
    target: req.url,
    content_type: req.headers['content-type'] ?? null,
    user_agent: req.headers['user-agent'] ?? null,
    authorization_sha256: req.headers.authorization ? sha256(req.headers.authorization) : null,
    body: Buffer.concat(chunks).toString('utf8'),
  };
  fs.appendFileSync(path.join(control, 'requests.jsonl'), JSON.stringify(line) + '\n');

  const answer = answerFor(host, req.method, req.url);
  if (answer.delay_ms) await sleep(answer.delay_ms);
  if (answer.abort === 'before_headers') return req.socket.destroy();
  const body = bodyOf(answer);
  res.writeHead(answer.status ?? 200, {
    'Content-Type': 'application/json',
    'Content-Length': body.length,
    ...(answer.headers || {}),
  });
  res.flushHeaders();
  if (answer.stall_ms) await sleep(answer.stall_ms);
  if (answer.abort === 'mid_body') {
    res.write(body.subarray(0, Math.floor(body.length / 2)));
    return setTimeout(() => req.socket.destroy(), 50);
  }
  res.end(body);
}

const options = { cert: read('server.pem'), key: read('server.key') };
let pending = args.listen.length;
for (const spec of args.listen) {
  const at = spec.lastIndexOf(':');
  const server = https.createServer(options, (req, res) => handler(req, res).catch(() => res.destroy()));
  server.on('clientError', (_e, socket) => socket.destroy());
  server.listen(Number(spec.slice(at + 1)), spec.slice(0, at).replace(/^\[(.*)\]$/, '$1'), () => {
    if (--pending === 0) fs.writeFileSync(path.join(control, 'ready'), String(process.pid));
  });
}
process.on('SIGTERM', () => process.exit(0));
