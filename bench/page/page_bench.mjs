// Page benchmark in Debian's Chromium, the page served by the test host:
// the rebuild of the research screens without the back end's snapshot (a
// data center of 400 objects; eight completed tasks with 10,000-row results),
// and opening a result and its raw block: the longest main-thread task and
// the renderer's memory before and after. The snapshot is answered inside the
// page, so only the page's own work is timed.
import { readFileSync } from 'node:fs';
import { startHost, launchBrowser } from '../../tests/e2e/harness.mjs';
import { IdentityStandIn, ScriptedBackEnd, IDENTITY_BASE, signInWithCode } from '../../tests/e2e/page-fixture.mjs';
import { ResearchModel } from '../../tests/e2e/research-model.mjs';
import { timeReloads } from './page_timing.mjs';

const kObjects = 400;
const kTasks = 8;
const kRows = 10000;
const kRuns = 5;
const kRebuildTargetMs = 150;
const kOpenTaskTargetMs = 1000;
const kOpenMemoryTargetMiB = 200;

// Builds the workspace snapshot of a scene inside the page (runs there).
function makeScene({ objects, tasks, rows }) {
  const hex = (n, width) => n.toString(16).padStart(width, '0');
  const level = (price, size) => [(price / 1000).toFixed(3), String(size)];
  const result = (t) => ({
    schema: 'varnoke-analysis-v1', module: 'history', result_type: 'research_scenario', verified_profit: null,
    quality_events: ['Snapshot/delta replay is a cost scenario; compact data does not prove continuous event order or queue fills.'],
    results: Array.from({ length: rows }, (_, i) => ({
      venue: 'poly', market_id: 'm-' + t + '-' + (i % 40), outcome: 'YES', unit: 'outcome_token', ts_ms: 1767225600000 + i * 1000,
      bids: [0, 1, 2].map((k) => level(498 - k, 1000 + ((i * 7 + k) % 900))),
      asks: [0, 1, 2].map((k) => level(502 + k, 1000 + ((i * 11 + k) % 900))),
      size: '100', buy_cost: '50.2500', sell_proceeds: '49.7500', roundtrip_spread: '0.5000', known_fee_cost: '0', fees_known: false,
      depth_sufficient: true, _initial_snapshot_object_id: hex(t * 100000 + i, 64),
    })),
  });
  return {
    active_project: 'p-1', app_version: '0.6.0', kernel_version: 'research-kernel-0.5.0', offline_available: true, preferences: {},
    projects: [{ created_at: '2026-12-01T00:00:00+00:00', id: 'p-1', name: 'Bench' }], root: '/home/r/research-v1',
    schema: 'varnoke-workspace-v1', sources: [], storage_budget: 524288000, storage_bytes: objects * 100000,
    objects: Array.from({ length: objects }, (_, i) => ({
      bytes: 100000, created_at: '2026-12-01T00:00:00+00:00', name: 'book-' + i + '.jsonl', object_id: hex(i + 1, 64), row_count: 1000,
      sha256: hex(1000000 + i, 64),
      meta: { provider: 'user_file', venue: 'poly', source_type: 'file', license: 'unknown', received_at: '2026-12-01T00:00:00+00:00',
        normalized_version: i % 10 === 0 ? 'normalized-records-0' : 'normalized-records-1', ...(i % 7 === 0 ? { expires_at: '2999-01-01T00:00:00+00:00' } : {}) },
    })),
    tasks: Array.from({ length: tasks }, (_, t) => ({
      id: '00000000-0000-4000-8000-' + hex(t + 1, 12), module: 'history', status: 'completed', created_at: '2026-12-1' + t + 'T00:00:00+00:00',
      inputs: [], parameters: { size: '100' }, result: result(t), error: null,
    })),
  };
}

// Clicks `selector` and answers the longest main-thread task (50 ms or more,
// else 0) and the time to the frame drawn after it.
async function timeOpen(page, selector) {
  await page.evaluate(() => {
    window.__longest = 0;
    window.__observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    });
    window.__observer.observe({ type: 'longtask' });
    window.__clicked = performance.now();
  });
  await page.locator(selector).click();
  return page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const drawn = performance.now() - window.__clicked;
    await new Promise((resolve) => setTimeout(resolve, 300));
    window.__observer.disconnect();
    return { longest: window.__longest, drawn };
  });
}

// The resident memory of the page's renderer (the largest one), after a collection.
async function rendererMiB(browserSession, pageSession) {
  await pageSession.send('HeapProfiler.collectGarbage');
  const { processInfo } = await browserSession.send('SystemInfo.getProcessInfo');
  let largest = 0;
  for (const info of processInfo.filter((p) => p.type === 'renderer')) {
    try {
      const kib = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${info.id}/status`, 'utf8'))[1]);
      largest = Math.max(largest, kib / 1024);
    } catch (e) {
      // The process ended meanwhile.
    }
  }
  return largest;
}

const ms = (value) => value.toFixed(0) + ' ms';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const verdict = (value, target) => (value <= target ? 'within target' : 'OVER TARGET');

function reportRebuilds(name, { times, nodes }, target) {
  const of = (key) => median(times.map((t) => t[key]));
  const worst = Math.max(...times.map((t) => t.script));
  const line = `${name}: rebuild ${ms(of('script'))} median (${ms(worst)} worst of ${times.length}), then style and layout ` +
    `${ms(of('layout'))}, drawn after ${ms(of('drawn'))}; ${nodes} elements`;
  console.log(target ? `${line}; target ${target} ms: ${verdict(of('script'), target)}` : line);
}

async function main() {
  const host = await startHost();
  const browser = await launchBrowser();
  try {
    const identity = new IdentityStandIn();
    const backEnd = new ScriptedBackEnd(identity);
    backEnd.research = new ResearchModel();
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    await context.route(IDENTITY_BASE + '/**', (route) => identity.route(route));
    await context.exposeBinding('__varnokeBackEnd', (source, command, args) => backEnd.handle(command, args));
    await context.addInitScript(() => {
      const send = window.__varnokeBackEnd;
      window.varnoke = Object.freeze({
        invoke: (command, args) => send(command, args).then((reply) => (reply.ok ? reply.value : Promise.reject(reply.error))),
      });
    });
    const page = await context.newPage();
    await page.goto(host.url + '/index.html');
    await page.evaluate(() => window.ZorvAuth.ready);
    await signInWithCode(page, 'bench@example.org');
    await page.waitForFunction(() => window.ZorvResearch.state !== null);
    // From here the snapshot is answered inside the page.
    await page.evaluate(() => {
      const bridge = window.varnoke;
      window.__scene = null;
      window.varnoke = Object.freeze({
        invoke: (command, args) => (command === 'research' && args.action === 'state' && window.__scene
          ? Promise.resolve(window.__scene) : bridge.invoke(command, args)),
      });
    });
    const browserSession = await browser.newBrowserCDPSession();
    const pageSession = await context.newCDPSession(page);

    await page.evaluate(`window.__scene = (${makeScene})(${JSON.stringify({ objects: kObjects, tasks: 0, rows: 0 })})`);
    await page.evaluate(() => window.ZorvResearch.view('data'));
    reportRebuilds(`data center, ${kObjects} objects`, await timeReloads(page, kRuns), null);

    await page.evaluate(`window.__scene = (${makeScene})(${JSON.stringify({ objects: 0, tasks: kTasks, rows: kRows })})`);
    const chars = await page.evaluate(() => JSON.stringify(window.__scene.tasks[0].result, null, 2).length);
    console.log(`scene: ${kTasks} completed tasks, each ${kRows} result rows (${(chars / 1e6).toFixed(1)} million characters as two-space JSON)`);
    await page.evaluate(() => window.ZorvResearch.view('tasks'));
    reportRebuilds(`tasks view, ${kTasks} results`, await timeReloads(page, kRuns), kRebuildTargetMs);

    const before = await rendererMiB(browserSession, pageSession);
    const card = '#view-tasks .task-card >> nth=0';
    const result = await timeOpen(page, `${card} >> details > summary >> nth=0`);
    console.log(`result view opened: longest task ${ms(result.longest)}, drawn after ${ms(result.drawn)}`);
    const raw = await timeOpen(page, `${card} >> .result-block details > summary`);
    const after = await rendererMiB(browserSession, pageSession);
    console.log(`raw block opened: longest task ${ms(raw.longest)} (target ${kOpenTaskTargetMs} ms: ${verdict(raw.longest, kOpenTaskTargetMs)}), ` +
      `drawn after ${ms(raw.drawn)}`);
    console.log(`renderer memory: ${before.toFixed(0)} MiB before, ${after.toFixed(0)} MiB after opening ` +
      `(+${(after - before).toFixed(0)} MiB; target ${kOpenMemoryTargetMiB} MiB: ${verdict(after - before, kOpenMemoryTargetMiB)})`);
    const scrolled = await page.evaluate(async () => {
      const pre = document.querySelector('#view-tasks pre.raw-data');
      const start = performance.now();
      pre.scrollTop = pre.scrollHeight / 2;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - start;
    });
    console.log(`raw block scrolled to its middle: drawn after ${ms(scrolled)}`);
  } finally {
    await browser.close();
    await host.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
