// Name-server stand-in for tests: answers A queries over UDP for the names it
// is scripted with, through a file in a control folder (re-read on every
// query), so that a test can play a name server that is slow or that changes
// its answer between two lookups of one name (DNS rebinding). Every answer
// has a time to live of 0.
//
//   CONTROL/script.json  {"names": {NAME: {"a": [[ADDR, ...], ...], "delay_ms": N}}}
//     The n-th A query of NAME (counted from 0 since the stand-in started) gets
//     the n-th list of "a", the last one once they run out. Queries of other
//     types get an empty answer; names not scripted get NXDOMAIN.
//   CONTROL/queries.jsonl  one line per query: time, name, type.
//   CONTROL/ready          written once the server accepts queries.
//
// Usage: node dns_server.mjs --listen ADDR:PORT --control DIR
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const control = args.control;
const TYPE_A = 1;
const asked = new Map(); // NAME -> A queries so far

function script() {
  try {
    return JSON.parse(fs.readFileSync(path.join(control, 'script.json'), 'utf8')).names || {};
  } catch {
    return {};
  }
}

// The question of a query: its name (lower-cased), type, and where it ends.
function question(msg) {
  const labels = [];
  let at = 12;
  while (at < msg.length && msg[at] !== 0) {
    labels.push(msg.subarray(at + 1, at + 1 + msg[at]).toString('latin1'));
    at += 1 + msg[at];
  }
  return { name: labels.join('.').toLowerCase(), type: msg.readUInt16BE(at + 1), end: at + 5 };
}

function reply(msg, q, addresses, rcode) {
  const header = Buffer.alloc(12);
  header.writeUInt16BE(msg.readUInt16BE(0), 0);
  header.writeUInt16BE(0x8180 | (msg.readUInt16BE(2) & 0x0100) | rcode, 2); // response, recursion available
  header.writeUInt16BE(1, 4);
  header.writeUInt16BE(addresses.length, 6);
  const answers = addresses.map((a) => {
    const rr = Buffer.alloc(16);
    rr.writeUInt16BE(0xc00c, 0); // the name of the question
    rr.writeUInt16BE(TYPE_A, 2);
    rr.writeUInt16BE(1, 4); // IN
    rr.writeUInt32BE(0, 6); // time to live
    rr.writeUInt16BE(4, 10);
    a.split('.').forEach((b, i) => rr.writeUInt8(Number(b), 12 + i));
    return rr;
  });
  return Buffer.concat([header, msg.subarray(12, q.end), ...answers]);
}

const server = dgram.createSocket('udp4');
server.on('message', (msg, from) => {
  let q;
  try {
    q = question(msg);
  } catch {
    return;
  }
  fs.appendFileSync(path.join(control, 'queries.jsonl'), JSON.stringify({ time_ms: Date.now(), name: q.name, type: q.type }) + '\n');
  const entry = script()[q.name];
  let addresses = [];
  if (entry && q.type === TYPE_A) {
    const n = asked.get(q.name) || 0;
    asked.set(q.name, n + 1);
    const lists = entry.a || [[]];
    addresses = lists[Math.min(n, lists.length - 1)].filter((a) => net.isIPv4(a));
  }
  const answer = reply(msg, q, addresses, entry ? 0 : 3);
  setTimeout(() => server.send(answer, from.port, from.address), (entry && entry.delay_ms) || 0);
});
const at = args.listen.lastIndexOf(':');
server.bind(Number(args.listen.slice(at + 1)), args.listen.slice(0, at), () => {
  fs.writeFileSync(path.join(control, 'ready'), String(process.pid));
});
process.on('SIGTERM', () => process.exit(0));
