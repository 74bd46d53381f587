// The sample baseline views: the shipped sample's counts and window, search,
// a baseline imported for the session (its cap and checks), and the JSON and
// HTML downloads with every value escaped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startPage, signInWithCode, text, FRONTEND } from './page-fixture.mjs';

const SHIPPED = JSON.parse(fs.readFileSync(path.join(FRONTEND, 'sample-baseline.json'), 'utf8'));
const MARKUP = '<script>window.__injected = 1</script><img src=x id=injected>';

function baselineWith(overrides) {
  return { ...structuredClone(SHIPPED), ...overrides };
}

// Chooses one file for the baseline import and resolves to the page's answer
// to it: the text its import writes into the workspace message (every outcome
// writes one; the same text as before counts, as it is written anew). No
// clock bounds the wait: handing the browser a file of 10 MiB and the page's
// reading of it take a few seconds on a quiet machine and minutes on a busy one.
async function importFile(page, name, content) {
  await page.evaluate(() => {
    const message = document.getElementById('workspace-message');
    window.__importAnswer = new Promise((resolve) => {
      new MutationObserver((records, observer) => {
        observer.disconnect();
        resolve(message.textContent);
      }).observe(message, { childList: true, characterData: true, subtree: true });
    });
  });
  await page.setInputFiles('#import-baseline', { name, mimeType: 'application/json', buffer: Buffer.from(content) },
    { timeout: 0 });
  return page.evaluate(() => window.__importAnswer);
}

async function waitMessage(page, expected) {
  await page.waitForFunction((want) => document.getElementById('workspace-message').textContent === want, expected);
}

async function search(page, query) {
  await page.fill('#market-search', query);
  return text(page, '#market-count');
}

test('the shipped sample: counts, window, search and the market table', async () => {
  const f = await startPage();
  try {
    const { page } = f;
    await signInWithCode(page, 'sample@example.org');
    assert.equal(await text(page, '#metric-markets'), '13');
    assert.equal(await text(page, '#metric-routes'), '3');
    assert.equal(await text(page, '#metric-valid'), '0');
    assert.equal(await text(page, '#sample-start'), '2026-10-10 03:13:20.728 UTC');
    assert.equal(await text(page, '#sample-end'), '2026-10-11 02:47:43.213 UTC');
    await page.click('[data-view=markets]');
    assert.equal(await text(page, '#market-count'), '/ 13');
    const searches = [['kxfed', '/ 5'], ['KXFED', '/ 5'], ['arsenal', '/ 1'], ['  spain-  ', '/ 3'], ['no such market', '/ 0'], ['', '/ 13']];
    for (const [query, count] of searches) {
      assert.equal(await search(page, query), count, query);
      assert.equal(await page.isVisible('#market-empty'), count === '/ 0', query);
    }
    const rows = await page.locator('#market-rows tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.equal(rows.length, 13);
    assert.deepEqual(rows[0], [
      'Will Arsenal win the 2026-27 English Premier League (EPL) Championship?epl-Arsenal',
      'Kalshi: KXPREMIERLEAGUE-27-ARS · HL: 1473', '尚未认证', '冠军认定截止日期不同']);
    assert.equal(rows[8][1], 'Kalshi: KXFEDDECISION-26OCT-C26 · HL: —');
    await page.click('#app .language-toggle');
    assert.equal(await text(page, '#market-rows tr:first-child td:nth-child(3)'), 'Uncertified');
    assert.equal(await text(page, '#market-rows tr:first-child td:nth-child(4)'), 'Championship determination deadlines differ');
    assert.equal(await text(page, '#market-rows tr:nth-child(9) td:nth-child(4)'), 'Meeting cancellation and statement waiting periods differ');
    assert.equal(await page.locator('#source-list .source-card').count(), 6);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a baseline whose values hold markup is shown literally and escaped in the HTML download', async () => {
  const f = await startPage({ bridge: true });
  try {
    const { page } = f;
    await signInWithCode(page, 'markup@example.org');
    await page.click('[data-view=markets]');
    const long = 'L'.repeat(1500);
    const evil = baselineWith({
      watched_markets: [
        { id: 'evil-1', label: MARKUP, kalshi_ticker: '<b>T</b>', hl_outcome: null, prior_note: '"quoted" & \'single\'' },
        { id: 'long-1', label: long, kalshi_ticker: 7, hl_outcome: true, prior_note: null },
      ],
      sources: [{ path: 'data/<evil>&"\'.jsonl', sha256: 'ab'.repeat(32) }],
    });
    assert.equal(await importFile(page, 'evil<1>.json', JSON.stringify(evil)),
      '用户导入：evil<1>.json（未独立校验）；仅在本次会话中使用。');
    assert.equal(await text(page, '#market-count'), '/ 2');
    assert.equal(await text(page, '#market-rows tr:first-child .market-title'), MARKUP);
    assert.equal(await page.locator('#market-rows script, #market-rows img, #market-rows b, #injected').count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    const longCell = await text(page, '#market-rows tr:nth-child(2) .market-title');
    assert.equal(longCell, 'L'.repeat(1000));
    assert.equal(await text(page, '#market-rows tr:nth-child(2) td:nth-child(2)'), 'Kalshi: 7 · HL: —');
    assert.equal(await text(page, '#market-rows tr:nth-child(2) td:nth-child(4)'), '—');
    assert.equal(await text(page, '#metric-markets'), '2');

    await page.click('#app .language-toggle');
    await waitMessage(page, 'Imported: evil<1>.json (not independently verified); this baseline remains session-only.');
    await page.click('#app .language-toggle');

    await page.click('[data-view=reports]');
    const [htmlDownload] = await Promise.all([page.waitForEvent('download'), page.click('#export-html')]);
    assert.equal(htmlDownload.suggestedFilename(), 'varnoke-research-report.html');
    const html = fs.readFileSync(await htmlDownload.path(), 'utf8');
    assert.ok(html.includes('<td>&lt;script&gt;window.__injected = 1&lt;/script&gt;&lt;img src=x id=injected&gt;</td>'));
    assert.ok(html.includes('<td>&quot;quoted&quot; &amp; &#39;single&#39;</td>'));
    assert.ok(html.includes('<li>data/&lt;evil&gt;&amp;&quot;&#39;.jsonl — ' + 'ab'.repeat(32) + '</li>'));
    assert.ok(html.includes('<p>用户导入：evil&lt;1&gt;.json（未独立校验）</p>'));
    assert.ok(html.includes('<p>观察窗口：2026-10-10 03:13:20.728 UTC — 2026-10-11 02:47:43.213 UTC</p>'));
    assert.ok(html.includes('<title>Varnoke 历史研究摘要</title>'));
    assert.equal((html.match(/<script/g) || []).length, 0);
    assert.equal((html.match(/<img/g) || []).length, 0);

    const [jsonDownload] = await Promise.all([page.waitForEvent('download'), page.click('#export-json')]);
    assert.equal(jsonDownload.suggestedFilename(), 'varnoke-research-baseline.json');
    assert.equal(fs.readFileSync(await jsonDownload.path(), 'utf8'), JSON.stringify(evil, null, 2));

    // Sign-out puts the shipped sample back.
    await page.click('#logout');
    await signInWithCode(page, 'markup@example.org');
    assert.equal(await text(page, '#metric-markets'), '13');
    assert.equal(await text(page, '#workspace-message'), '');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

// The page's clock stands still here: on a busy machine the identity
// stand-in, played through the browser's request routing, can answer a
// heartbeat later than the page's 15 s bound while a 10 MiB file is handed
// over, and the page would lock in the middle of the imports.
test('baseline imports: size cap, format checks and parse errors keep the current baseline', async () => {
  const f = await startPage({ clock: 'paused' });
  try {
    const { page } = f;
    await signInWithCode(page, 'import@example.org');
    await page.click('[data-view=markets]');
    const cap = 10485760;
    const small = JSON.stringify(baselineWith({ watched_markets: [{ id: 'only-one', label: 'One' }] }));
    const exact = small + ' '.repeat(cap - Buffer.byteLength(small));
    const many = Array.from({ length: 10001 }, (_, i) => ({ id: 'm' + i }));
    const cases = [
      ['over.json', exact + ' ', '导入失败：文件不能超过 10 MB。'],
      ['many.json', JSON.stringify(baselineWith({ watched_markets: many })), '导入失败：文件不是受支持的 Varnoke 基线 JSON。'],
      ['schema.json', JSON.stringify(baselineWith({ schema: 'other' })), '导入失败：文件不是受支持的 Varnoke 基线 JSON。'],
      ['array.json', '[]', '导入失败：文件不是受支持的 Varnoke 基线 JSON。'],
      ['null-source.json', JSON.stringify(baselineWith({ sources: [null] })), '导入失败：基线数据格式不正确。'],
      ['array-market.json', JSON.stringify(baselineWith({ watched_markets: [[]] })), '导入失败：基线数据格式不正确。'],
    ];
    for (const [name, content, message] of cases) {
      assert.equal(await importFile(page, name, content), message, name);
      assert.equal(await text(page, '#market-count'), '/ 13', name);
      assert.equal(await page.inputValue('#import-baseline'), '', name);
    }
    assert.match(await importFile(page, 'broken.json', '{"schema": '), /^导入失败：./);
    assert.equal(await text(page, '#market-count'), '/ 13');
    assert.equal(await importFile(page, 'exact.json', exact), '用户导入：exact.json（未独立校验）；仅在本次会话中使用。');
    assert.equal(await text(page, '#market-count'), '/ 1');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
