// Result views against a scripted research command: a collapsed block builds
// its content when it is first opened, with the text it always had; the raw
// block of a long result is laid out in line chunks; open blocks stay open
// across a language change, and a reload drops what was built; the reports
// screen's result views show their row tables whenever the screen is shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ResearchModel, taskRecord } from './research-model.mjs';
import { signedIn, clean } from './research-steps.mjs';

const CHUNK_LINES = 1000;

// [open, number of children] of every collapsible block under `selector`.
const blocks = (page, selector) => page.locator(`${selector} details`).evaluateAll((nodes) => nodes.map((d) => [d.open, d.childElementCount]));

test('a collapsed result is built when first opened, with the same text; its raw block is laid out in line chunks', async () => {
  const rows = Array.from({ length: 450 }, (_, i) => ({ market_id: 'm' + i, size: String(i), levels: [['0.5', String(i)]] }));
  const long = { module: 'history', quality_events: ['crossed_book:poly|m1'], results: rows };
  const short = { module: 'history', quality_events: [], results: [{ size: '1' }] };
  const model = new ResearchModel();
  model.state.tasks = [taskRecord('history', 'completed', { result: long }), taskRecord('history', 'completed', { result: short })];
  const { f, page } = await signedIn(model, 'results@example.org');
  try {
    await page.click('[data-workview=tasks]');
    // Collapsed: only the summaries exist, in the tasks view and in the reports' result views.
    assert.deepEqual(await blocks(page, '#view-tasks'), [[false, 1], [false, 1]]);
    assert.equal(await page.locator('#view-reports .result-block').count(), 2);
    assert.deepEqual(await blocks(page, '#view-reports .result-block'), [[false, 1], [false, 1]]);

    const card = page.locator('#view-tasks .task-card').first();
    await card.locator('details > summary').first().click();
    assert.deepEqual(await blocks(page, '#view-tasks'), [[true, 2], [false, 1], [false, 1]]);
    assert.deepEqual(await card.locator('.quality-events li').allTextContents(), ['交叉盘口，已阻止成本计算：poly|m1']);
    assert.equal(await card.locator('.result-table').count(), 50);
    await card.locator('.result-block details > summary').click();
    const text = JSON.stringify(long, null, 2);
    const raw = card.locator('pre.raw-data');
    assert.equal(await raw.textContent(), text);
    // Full chunks of 1,000 lines laid out only near the view, then the rest as plain text.
    const chunks = await raw.evaluate((pre) => [...pre.childNodes].map((n) => (n.nodeType === Node.TEXT_NODE
      ? [n.nodeValue.split('\n').length, 'text'] : [n.textContent.split('\n').length - 1, getComputedStyle(n).contentVisibility])));
    const lines = text.split('\n').length;
    assert.equal(chunks.length, Math.ceil(lines / CHUNK_LINES));
    assert.deepEqual(chunks.slice(0, -1), Array(chunks.length - 1).fill([CHUNK_LINES, 'auto']));
    assert.deepEqual(chunks.at(-1), [lines - CHUNK_LINES * (chunks.length - 1), 'text']);
    // The block's text can be selected whole.
    const selected = await raw.evaluate((pre) => {
      window.getSelection().selectAllChildren(pre);
      return window.getSelection().toString();
    });
    assert.equal(selected, text);
    // A short result is one chunk.
    const second = page.locator('#view-tasks .task-card').nth(1);
    await second.locator('details > summary').first().click();
    await second.locator('.result-block details > summary').click();
    assert.deepEqual(await second.locator('pre.raw-data').evaluate((pre) => [...pre.childNodes].map((n) => n.nodeName)), ['#text']);

    // A language change keeps which blocks are open, their content built
    // again; a closed block's content, open blocks in it included, is not.
    await second.locator('.result-block details > summary').click();
    await card.locator('details > summary').first().click();
    assert.deepEqual(await blocks(page, '#view-tasks'), [[false, 2], [true, 2], [true, 2], [false, 2]]);
    await page.click('#app .language-toggle');
    assert.deepEqual(await blocks(page, '#view-tasks'), [[false, 1], [true, 2], [false, 1]]);
    assert.equal(await second.locator('.result-block summary').textContent(), 'Structured result & source references');
    await card.locator('details > summary').first().click();
    await card.locator('.result-block details > summary').click();
    assert.equal(await raw.textContent(), text);
    // A reload drops what was built; the blocks start collapsed.
    await page.evaluate(() => window.ZorvResearch.refresh());
    assert.deepEqual(await blocks(page, '#view-tasks'), [[false, 1], [false, 1]]);
    await clean(f);
  } finally {
    await f.close();
  }
});

test('the reports screen shows the row tables of its result views whenever it is shown, from the newest snapshot', async () => {
  const result = (sizes) => ({ module: 'history', quality_events: [], results: sizes.map((size) => ({ size })) });
  const model = new ResearchModel();
  model.state.tasks = [['1', '2'], ['3'], ['4', '5'], ['6']].map((sizes) => taskRecord('history', 'completed', { result: result(sizes) }));
  const { f, page } = await signedIn(model, 'report-tables@example.org');
  // The th and td texts of every table, per result view of the reports screen.
  const tables = () => page.locator('#view-reports .report-results .result-block').evaluateAll((views) => views.map((v) =>
    [...v.querySelectorAll('.result-table')].map((t) => [...t.querySelectorAll('th, td')].map((c) => c.textContent).join('='))));
  try {
    await page.click('[data-view=reports]');
    assert.deepEqual(await tables(), [['规模=1', '规模=2'], ['规模=3'], ['规模=4', '规模=5']]);
    // Tables come before the raw block, as they always did.
    assert.deepEqual(await page.locator('#view-reports .result-block').first().evaluate((b) => [...b.children].map((c) => c.tagName)),
      ['H4', 'P', 'UL', 'TABLE', 'TABLE', 'DETAILS']);

    // A reload behind another view, then the screen opened from the settings.
    model.state.tasks[0].result = result(['7']);
    await page.click('[data-workview=tasks]');
    await page.evaluate(() => window.ZorvResearch.refresh());
    await page.click('[data-workview=settings]');
    await page.click('#view-settings button:has-text("前往证据导出")');
    assert.deepEqual(await tables(), [['规模=7'], ['规模=3'], ['规模=4', '规模=5']]);

    // A reload and a language change while it is shown.
    model.state.tasks.shift();
    await page.evaluate(() => window.ZorvResearch.refresh());
    assert.deepEqual(await tables(), [['规模=3'], ['规模=4', '规模=5'], ['规模=6']]);
    await page.click('#app .language-toggle');
    assert.deepEqual(await tables(), [['Size=3'], ['Size=4', 'Size=5'], ['Size=6']]);
    await clean(f);
  } finally {
    await f.close();
  }
});
