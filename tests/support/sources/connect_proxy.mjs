// HTTP CONNECT proxy stand-in for proxy profiles: tunnels each CONNECT to the
// named host and port (resolved through the namespace's hosts file) and logs
// every tunnel; any other request is refused with 405. Listens in plain HTTP
// (--listen) and, when --listen-tls is given, over TLS with the test
// certificate (an https proxy).
//
//   CONTROL/refuse.json    {"status": N}: answer every CONNECT with status N
//                          instead of a tunnel (re-read on every CONNECT).
//   CONTROL/tunnels.jsonl  one line per CONNECT: time, the target, "http" or
//                          "https", and the refusal status when refused.
//   CONTROL/ready          written once every listener accepts connections.
//
// Usage: node connect_proxy.mjs --control DIR --listen ADDR:PORT [--tls DIR --listen-tls ADDR:PORT]
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const control = args.control;

function refusal() {
  try {
    return JSON.parse(fs.readFileSync(path.join(control, 'refuse.json'), 'utf8')).status || 0;
  } catch {
    return 0;
  }
}

function tunnel(via) {
  return (req, client, head) => {
    const refused = refusal();
    const line = { time_ms: Date.now(), target: req.url, via, ...(refused ? { refused } : {}) };
    fs.appendFileSync(path.join(control, 'tunnels.jsonl'), JSON.stringify(line) + '\n');
    if (refused) {
      const challenge = refused === 407 ? 'Proxy-Authenticate: Basic realm="proxy"\r\n' : '';
      return client.end(`HTTP/1.1 ${refused} ${http.STATUS_CODES[refused] || 'Refused'}\r\n${challenge}Content-Length: 0\r\n\r\n`);
    }
    const at = req.url.lastIndexOf(':');
    const upstream = net.connect(Number(req.url.slice(at + 1)), req.url.slice(0, at), () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    upstream.on('error', () => client.end('HTTP/1.1 502 Bad Gateway\r\n\r\n'));
    client.on('error', () => upstream.destroy());
  };
}

function refuse(_req, res) {
  res.writeHead(405);
  res.end();
}

const servers = [[http.createServer(refuse), args.listen, 'http']];
if (args['listen-tls']) {
  const read = (f) => fs.readFileSync(path.join(args.tls, f));
  servers.push([https.createServer({ cert: read('server.pem'), key: read('server.key') }, refuse), args['listen-tls'], 'https']);
}
let pending = servers.length;
for (const [server, spec, via] of servers) {
  server.on('connect', tunnel(via));
  const at = spec.lastIndexOf(':');
  server.listen(Number(spec.slice(at + 1)), spec.slice(0, at), () => {
    if (--pending === 0) fs.writeFileSync(path.join(control, 'ready'), String(process.pid));
  });
}
process.on('SIGTERM', () => process.exit(0));
