// The status line against a scripted research command: an action that
// succeeds without a status of its own never brings back an earlier failure,
// an action's own result survives a newer reload that overtook its own, and
// the release check's outcome follows a language change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './page-fixture.mjs';
import { ResearchModel, objectRecord, taskRecord } from './research-model.mjs';
import { status, signedIn, clean } from './research-steps.mjs';

const READY = '本地资料库已就绪。只有主动请求时才会采集来源。';

// Answers "state" only when the test releases it; `held` lists the waiting answers.
function holdReloads(model) {
  const held = [];
  model.answers.state = () => new Promise((resolve) => held.push(() => resolve(structuredClone(model.state))));
  return held;
}

test('after a success without a status of its own, the status line shows no earlier failure', async () => {
  const model = new ResearchModel();
  const object = objectRecord('book.json');
  model.state.objects = [object];
  model.state.tasks = [taskRecord('history', 'prepared')];
  const { f, page } = await signedIn(model, 'status@example.org');
  try {
    const shows = async (text, what) => until(async () => (await status(page)) === text, what);
    const badJson = 'JSON 参数格式不正确。';
    const panel = (label) => page.locator(`#experiment-panel button:has-text("${label}")`);

    // "Check inputs" fails on the parameters, then shows the plan.
    await page.click('[data-workview=modules]');
    await page.fill('#experiment-parameters', '{"size": ');
    await panel('检查输入').click();
    await shows(badJson, 'the refused parameters');
    await page.fill('#experiment-parameters', '{"size": "100"}');
    await panel('检查输入').click();
    await until(async () => (await page.locator('#experiment-preflight h4').textContent().catch(() => '')) === '可以冻结', 'the plan');
    assert.equal(await status(page), '');

    // A freeze stopped by a plan that cannot prepare.
    await page.fill('#experiment-parameters', '{"size": ');
    await panel('冻结输入并创建任务').click();
    await shows(badJson, 'the refused freeze');
    model.answers.task_preflight = () => ({ ...model.plan({ input_ids: [] }), can_prepare: false });
    await page.fill('#experiment-parameters', '{"size": "100"}');
    await panel('冻结输入并创建任务').click();
    await until(async () => (await page.locator('#experiment-preflight h4').textContent().catch(() => '')) === '请先处理输入问题', 'the stopped plan');
    assert.equal(await status(page), '');
    assert.equal(model.callsOf('task_prepare').length, 0);

    // A preview opened after a failed one.
    await page.click('[data-workview=data]');
    model.answers.object_preview = () => Promise.reject('reference_only_no_original');
    const row = page.locator('#view-data .object-row').first();
    await row.locator('.preview-toggle').click();
    await shows('仅有资料引用，未包含原始文件。', 'the failed preview');
    model.answers.object_preview = () => ({ records_exact_json: '[]' });
    await row.locator('.preview-toggle').click();
    await until(async () => await row.locator('pre.raw-data').isVisible(), 'the preview');
    assert.equal(await status(page), '');

    // An export that failed, retried and cancelled.
    await page.click('[data-view=reports]');
    model.answers.export = () => Promise.reject('result_storage_budget_exceeded');
    const exportHtml = page.locator('#view-reports .report-card[data-format=html] button');
    await exportHtml.click();
    await shows('研究结果已达 100 MiB 预算。请导出并移除旧实验后继续。', 'the failed export');
    model.answers.export = () => ({ cancelled: true });
    await exportHtml.click();
    await shows('', 'the cancelled export');

    // A run started after a failure, until its reload answers.
    await page.click('[data-workview=tasks]');
    model.answers.task_status = () => Promise.reject('task_not_runnable');
    const card = page.locator('#view-tasks .task-card').first();
    await card.locator('button:has-text("暂停")').click();
    await shows('该冻结任务不能重复运行，请新建实验。', 'the failed pause');
    const held = holdReloads(model);
    model.answers.task_run = () => new Promise(() => {});
    await card.locator('button:has-text("运行冻结任务")').click();
    await until(() => held.length === 1, 'the delayed reload');
    assert.equal(await status(page), '');
    delete model.answers.state;
    held[0]();
    await shows(READY, 'the reload');
    await clean(f);
  } finally {
    await f.close();
  }
});

test("an action's result message survives a newer reload that overtook the action's own", async () => {
  const model = new ResearchModel();
  model.state.objects = [objectRecord('book.json')];
  model.answers.import = () => {
    model.state.objects.unshift(objectRecord('imported.json'));
    return { cancelled: false, object: {} };
  };
  model.answers.load_example = () => {
    model.state.objects.unshift(objectRecord('synthetic-example.json', { provider: 'synthetic_fixture' }));
    return {};
  };
  const { f, page } = await signedIn(model, 'overtaken@example.org');
  try {
    // view, button, the action's message (its start)
    const actions = [
      ['data', '#view-data button:has-text("导入 JSON / JSONL / CSV / Parquet / ZIP")', '导入完成。已计算原文哈希，但未独立验证来源真实性。'],
      ['data', '#view-data button:has-text("加载明确标记的合成示例")', '已加载合成示例。这些是说明用记录，不是市场观察。'],
      ['modules', '#experiment-panel button:has-text("冻结输入并创建任务")', '任务已创建。ID：'],
      ['sources', '#view-sources button:has-text("采集一次只读响应 →")', '响应已保存，数据语义与覆盖仍需检查。资料：'],
    ];
    for (const [view, selector, message] of actions) {
      await page.click(view === 'sources' ? '[data-view=sources]' : `[data-workview=${view}]`);
      const held = holdReloads(model);
      await page.click(selector);
      await until(() => held.length === 1, message + ': the reload of the action');
      await page.evaluate(() => { window.__newer = window.ZorvResearch.refresh(); });
      await until(() => held.length === 2, message + ': the newer reload');
      delete model.answers.state;
      // The action's reload answers first and is dropped; the action shows its message.
      held[0]();
      await until(async () => (await status(page)).startsWith(message), message);
      held[1]();
      await page.evaluate(() => window.__newer);
      assert.ok((await status(page)).startsWith(message), message + ' after the newer reload');
      const shown = await page.evaluate(() => window.ZorvResearch.state);
      assert.deepEqual([shown.objects.length, shown.tasks.length], [model.state.objects.length, model.state.tasks.length], message);
    }
    await clean(f);
  } finally {
    await f.close();
  }
});

test("the release check's outcome, found or failed, follows a language change", async () => {
  const model = new ResearchModel();
  const { f, page } = await signedIn(model, 'release@example.org');
  try {
    await page.click('[data-workview=settings]');
    const check = page.locator('#view-settings .version-line + button');
    const outcomes = [
      [null, '已发布版本：0.6.0。请从官网手动下载更新。',
        'Published version: 0.6.0. Download from the official website; automatic execution is disabled.'],
      [() => ({ status: 503, body: {} }), '版本信息暂不可用。', 'Release information unavailable.'],
    ];
    for (const [hook, zh, en] of outcomes) {
      if (hook) f.identity.hooks['/downloads/release.json'] = hook;
      await check.click();
      await until(async () => (await status(page)) === zh, zh);
      await page.click('#app .language-toggle');
      assert.equal(await status(page), en);
      await page.click('#app .language-toggle');
      assert.equal(await status(page), zh);
    }
    await clean(f);
  } finally {
    await f.close();
  }
});
