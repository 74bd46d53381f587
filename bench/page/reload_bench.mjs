// Reload and project switch in Debian's Chromium with eight large results
// (large_workspace.mjs: about 50 MiB of snapshot), against the real back end
// of the test host, inside the private network namespace. The page's bridge
// here is the window's: it receives the envelope as text and parses it. The
// text comes through a relay on loopback that times the back end's share (the
// `state` or `project_activate` answer) apart from the page's own (the
// parse of the envelope, the rebuild of the screens, style, layout and the
// next frame); the relay's hand-over to the browser belongs to neither and
// is shown apart.
import http from 'node:http';
import { startHost, launchBrowser } from '../../tests/e2e/harness.mjs';
import { signInWithCode } from '../../tests/e2e/page-fixture.mjs';
import { startIdentity, fillWorkspace, invokeText, kTasks, kInputRows } from './large_workspace.mjs';
import { timeReloads } from './page_timing.mjs';

const kReloads = 5;
const kSwitches = 5;
const kPageTargetMs = 1000;
const kPollMs = 1;

// The relay: POST /invoke with {"command","args"} (and "reply" when the
// page asks for the outcome alone) as plain text (no preflight), answered
// with the test host's envelope text. Every call's
// back-end time is logged by action.
async function startRelay(host) {
  const log = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', async () => {
      const { command, args, reply } = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      const { text, ms: taken } = await invokeText(host, command, args, reply);
      log.push({ action: args && args.action, ms: taken, bytes: Buffer.byteLength(text) });
      res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': host.url });
      res.end(text);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, log, close: () => server.close() };
}

// The window's bridge over the relay; every call is logged with the time
// it was sent, the time its text arrived, and its parse.
function installTextBridge({ relay }) {
  window.__bridgeLog = [];
  const invoke = async (command, args, options) => {
    const sent = performance.now();
    const call = { command: String(command), args };
    if (options && options.reply === 'outcome') call.reply = 'outcome';
    const res = await fetch(relay + '/invoke', { method: 'POST', body: JSON.stringify(call) });
    const text = await res.text();
    const arrived = performance.now();
    const envelope = JSON.parse(text);
    window.__bridgeLog.push({ action: args && args.action, sent, arrived, parse: performance.now() - arrived });
    if (envelope.ok) return envelope.value;
    throw envelope.error;
  };
  Object.defineProperty(window, 'varnoke', { value: Object.freeze({ invoke }), writable: false, configurable: false });
  // The time the page waited for the answers of `actions`, the calls the
  // measured step makes one after the other (the first of each, in the order
  // sent), and their parse time. A heartbeat's check that overlaps them is
  // left out: its wait would hide the page's own work meanwhile.
  window.__benchWaits = (actions) => {
    const calls = window.__bridgeLog.slice().sort((a, b) => a.sent - b.sent);
    let away = 0;
    let parse = 0;
    for (const action of actions) {
      const at = calls.findIndex((e) => e.action === action);
      if (at < 0) throw new Error('no ' + action + ' call');
      away += calls[at].arrived - calls[at].sent;
      parse += calls[at].parse;
      calls.splice(at, 1);
    }
    return { away, parse };
  };
}

// Chooses project `target` in the project bar and waits until its
// `cards` task cards are drawn; the page's share, and for how long the tasks
// view claimed the chosen project had no tasks.
async function timeSwitch(page, target, cards) {
  return page.evaluate(async ({ id, expected, pollMs }) => {
    window.__bridgeLog = [];
    const chooser = document.querySelector('#workspace-picker select');
    let emptyMs = 0;
    let last = performance.now();
    const start = last;
    chooser.value = id;
    chooser.dispatchEvent(new Event('change'));
    const shown = () => document.querySelectorAll('#view-tasks .task-card').length;
    for (;;) {
      const now = performance.now();
      const none = document.querySelector('#view-tasks .empty');
      if (none && expected > 0 && getComputedStyle(none).visibility === 'visible') emptyMs += now - last;
      last = now;
      const reloaded = window.__bridgeLog.some((e) => e.action === 'state');
      const status = document.getElementById('research-status').textContent;
      if (reloaded && shown() === expected && !status.endsWith('…')) break;
      await new Promise((resolve) => setTimeout(resolve, pollMs));
    }
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const drawn = performance.now();
    const { away, parse } = window.__benchWaits(['verify', 'project_activate', 'state']);
    return { page: drawn - start - away, away, parse, emptyMs };
  }, { id: target, expected: cards, pollMs: kPollMs });
}

const ms = (value) => value.toFixed(0) + ' ms';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const of = (runs, key) => median(runs.map((r) => r[key]));
const verdict = (value, target) => (value <= target ? 'within target' : 'OVER TARGET');

async function main() {
  const identity = await startIdentity();
  const host = await startHost();
  const relay = await startRelay(host);
  const browser = await launchBrowser();
  try {
    const { large, empty } = await fillWorkspace(host);
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1440, height: 900 } });
    await context.addInitScript(installTextBridge, { relay: relay.url });
    const page = await context.newPage();
    await page.goto(host.url + '/index.html');
    await page.evaluate(() => window.ZorvAuth.ready);
    await signInWithCode(page, 'bench@example.org');
    await page.waitForSelector('#view-data .view-title', { state: 'attached' });
    await page.evaluate(() => window.ZorvResearch.view('tasks'));
    const spent = (action) => relay.log.filter((c) => c.action === action).reduce((n, c) => n + c.ms, 0);

    // A first switch warms the engine; then the large project is shown.
    await timeSwitch(page, large, kTasks);
    const reloads = [];
    for (let i = 0; i < kReloads; i += 1) {
      relay.log.length = 0;
      const { times: [run] } = await timeReloads(page, 1);
      reloads.push({ page: run.drawn - run.away, parse: run.parse, rebuild: run.script - run.away - run.parse, layout: run.layout,
        frame: run.frame, away: run.away, state: spent('state'), bytes: relay.log.find((c) => c.action === 'state').bytes });
    }
    const stateMs = of(reloads, 'state');
    const mib = reloads[0].bytes / 1048576;
    console.log(`snapshot: ${kTasks} completed tasks over ${kInputRows}-row inputs, ${mib.toFixed(1)} MiB of envelope`);
    console.log(`reload, tasks view: page ${ms(of(reloads, 'page'))} median = parse ${ms(of(reloads, 'parse'))} + rebuild ` +
      `${ms(of(reloads, 'rebuild'))} + style and layout ${ms(of(reloads, 'layout'))} + to the frame ${ms(of(reloads, 'frame'))}; ` +
      `page target ${kPageTargetMs} ms: ${verdict(of(reloads, 'page'), kPageTargetMs)}`);
    console.log(`  waiting for the answer ${ms(of(reloads, 'away'))}: the back end's state ${ms(stateMs)} ` +
      `(${(mib / (stateMs / 1000)).toFixed(0)} MiB/s, test host, uncompressed), the rest the relay's hand-over; ` +
      `page and back end ${ms(of(reloads, 'page') + stateMs)}`);

    const switches = [];
    for (let i = 0; i < kSwitches; i += 1) {
      await timeSwitch(page, empty, 0);
      relay.log.length = 0;
      const run = await timeSwitch(page, large, kTasks);
      switches.push({ ...run, verify: spent('verify'), activate: spent('project_activate'), state: spent('state') });
    }
    const backEndMs = of(switches, 'verify') + of(switches, 'activate') + of(switches, 'state');
    console.log(`project switch to the large project (verify, project_activate, state): page ${ms(of(switches, 'page'))} median, ` +
      `of which parse ${ms(of(switches, 'parse'))}; page target ${kPageTargetMs} ms: ${verdict(of(switches, 'page'), kPageTargetMs)}`);
    console.log(`  waiting for answers ${ms(of(switches, 'away'))}: the back end's verify ${ms(of(switches, 'verify'))}, ` +
      `project_activate ${ms(of(switches, 'activate'))}, state ${ms(of(switches, 'state'))}; page and back end ${ms(of(switches, 'page') + backEndMs)}`);
    console.log(`tasks view showed "no tasks" for the chosen project during the switch: ${ms(of(switches, 'emptyMs'))} median`);
  } finally {
    await browser.close();
    relay.close();
    await host.stop();
    await identity.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
