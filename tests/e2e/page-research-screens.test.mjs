// The research screens against a scripted research command (research-model.mjs):
// what each screen sends and how it shows the answers, with the edge cases the
// real kernel seldom produces (51 result rows, every task status, quality
// prefixes, plans that cannot prepare, provider consents), the browser
// preview, and the layout breakpoints.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, signInWithCode, text, until } from './page-fixture.mjs';
import { ResearchModel, objectRecord, taskRecord } from './research-model.mjs';
import { status, visibleProblems, signedIn, clean } from './research-steps.mjs';

const cardButtons = (card) => card.locator('.row-actions button').allTextContents();

test('data center rows: every caution, the upgrade only where it applies, preview fallbacks and failures', async () => {
  const model = new ResearchModel();
  const reference = objectRecord('ref.json', { reference_only: true, normalized_version: 'normalized-records-0', provider: null, venue: '' });
  const old = objectRecord('old.csv', { normalized_version: 'normalized-records-0' });
  const expired = objectRecord('fees.json', { expires_at: '2020-01-01T00:00:00+00:00' });
  const later = objectRecord('rewards.json', { expires_at: '2999-01-01T00:00:00+00:00', provider: 'synthetic_fixture' });
  const staleFees = objectRecord('stale-fees.json', { expires_at: '2999-01-01T00:00:00+00:00', normalized_version: 'normalized-records-0' });
  model.state.objects = [reference, old, expired, later, staleFees];
  model.state.storage_bytes = 1572864;
  model.state.tasks = [taskRecord('history', 'prepared')];
  const { f, page } = await signedIn(model, 'rows@example.org');
  try {
    await page.click('[data-workview=data]');
    assert.deepEqual(await page.locator('#view-data .figure-value').allTextContents(), ['5', '1', '1.50 MiB']);
    const row = (o) => page.locator(`#view-data .object-row[data-object-id="${o.object_id}"]`);
    const upgrade = '校验原文并生成新标准化版本';
    assert.deepEqual(await row(reference).locator('.caution').allTextContents(), ['仅引用 — 原始文件不可用']);
    assert.equal(await row(reference).locator(`button:has-text("${upgrade}")`).count(), 0);
    // A missing meta value shows "—"; an empty one stays empty.
    assert.equal(await row(reference).locator('.object-meta').first().textContent(), '— ·  · file · 3 条记录');
    // The upgrade comes before the expiry caution, the removal and preview after it.
    assert.deepEqual(await row(staleFees).evaluate((n) => [...n.children].map((c) => c.className + ':' + c.textContent)), [
      'object-name:stale-fees.json', 'object-meta:user_file · user_import · file · 3 条记录', 'object-hash:SHA-256: ' + staleFees.sha256,
      'object-meta:许可：unknown · 接收：2026-12-01T00:00:00+00:00', 'row-actions:' + upgrade,
      'caution:刷新期限：2999-01-01T00:00:00+00:00 · 仍需核验生效时间和账户适用性。', 'row-actions:移除本地副本预览标准化记录', 'raw-data:']);
    assert.equal(await row(old).locator(`button:has-text("${upgrade}")`).count(), 1);
    assert.equal(await row(expired).locator(`button:has-text("${upgrade}")`).count(), 0);
    assert.deepEqual(await row(expired).locator('.caution').allTextContents(),
      ['已过期 — 需要刷新。2020-01-01T00:00:00+00:00 · 仍需核验生效时间和账户适用性。']);
    assert.deepEqual(await row(later).locator('.caution').allTextContents(),
      ['合成数据 — 不是市场证据', '刷新期限：2999-01-01T00:00:00+00:00 · 仍需核验生效时间和账户适用性。']);

    // The upgrade's two outcomes.
    model.answers.object_upgrade = () => ({ new_object: {}, normalized_records_changed: true, old_frozen_tasks_preserved: true });
    await row(old).locator(`button:has-text("${upgrade}")`).click();
    await until(async () => (await status(page)) === '新版本记录有变化，请检查。原冻结结果已保留。', 'the changed upgrade');
    model.answers.object_upgrade = () => ({ new_object: {}, normalized_records_changed: false, old_frozen_tasks_preserved: true });
    await row(old).locator(`button:has-text("${upgrade}")`).click();
    await until(async () => (await status(page)) === '原文已校验并保存新标准化版本，原冻结结果已保留。', 'the same upgrade');
    assert.deepEqual(model.callsOf('object_upgrade'), [{ id: old.object_id }, { id: old.object_id }]);

    // A preview without exact text shows the whole answer; a failed one shows the code's text.
    model.answers.object_preview = (payload) => ({ object_id: payload.id, records_exact_json: '', rows: [], raw_excerpt: null, preview_byte_limit: 100000 });
    await row(later).locator('.preview-toggle').click();
    await until(async () => await row(later).locator('pre.raw-data').isVisible(), 'the preview');
    assert.deepEqual(JSON.parse(await row(later).locator('pre.raw-data').textContent()).preview_byte_limit, 100000);
    await page.click('#app .language-toggle');
    assert.equal(await row(later).locator('pre.raw-data').isVisible(), true);
    await page.click('#app .language-toggle');
    model.answers.object_preview = () => Promise.reject('reference_only_no_original');
    await row(reference).locator('.preview-toggle').click();
    await until(async () => (await status(page)) === '仅有资料引用，未包含原始文件。', 'the preview failure');
    assert.equal(await row(reference).locator('pre.raw-data').isHidden(), true);
    // A removal the back end refuses keeps the row.
    model.answers.object_remove = () => Promise.reject('source_referenced_by_frozen_task');
    await row(old).locator('button:has-text("移除本地副本")').click();
    await until(async () => (await status(page)).startsWith('已有冻结实验引用该资料'), 'the refused removal');
    assert.equal(await row(old).count(), 1);
    // Only the overview title carries the accent full stop.
    assert.deepEqual(await page.locator('.title-dot').evaluateAll((n) => n.map((x) => x.closest('.view').id)), ['view-overview']);
    await clean(f);
  } finally {
    await f.close();
  }
});

test('research modules: cards, switches kept in the preferences, the experiment panel and freezing', async () => {
  const model = new ResearchModel();
  const a = objectRecord('book-a.json', { provider: 'synthetic_fixture', venue: 'synthetic' }, 11);
  const b = objectRecord('book-b.csv', {}, 4);
  model.state.objects = [a, b];
  model.state.preferences = { theme: 'dark', modules: { perps: false } };
  const { f, page } = await signedIn(model, 'modules@example.org');
  try {
    assert.deepEqual(model.calls.slice(0, 2).map((c) => c.action), ['registry', 'state']);
    await page.click('[data-workview=modules]');
    const cards = page.locator('#view-modules .module-card');
    assert.equal(await cards.count(), 10);
    assert.deepEqual(await page.locator('#view-modules .module-card h3').allTextContents(), ['费用与奖励证据', '预测市场对照', '奖励与库存',
      '资金费与基差', 'ETHFI 账户证据', '代币化股票', '天气评估', '历史盘口回放', '组合支付矩阵', 'Combo RFQ']);
    const card = (i) => cards.nth(i);
    const configure = (i) => card(i).locator('button:has-text("配置实验 →")');
    // The module awaiting evidence can be enabled but never configured.
    assert.equal(await card(9).locator('input[type=checkbox]').isChecked(), true);
    assert.equal(await configure(9).isDisabled(), true);
    assert.equal(await card(9).locator('.caution').textContent(), '尚无认证 RFQ 报价流，仅保留专项目录。');
    assert.equal(await card(3).locator('input[type=checkbox]').isChecked(), false);
    assert.equal(await configure(3).isDisabled(), true);
    assert.equal(await card(3).locator('.version').textContent(), 'research-kernel-0.5.0');

    // Ticking sends the whole preferences object with the module's switch.
    await card(3).locator('input[type=checkbox]').check();
    await until(() => model.callsOf('preferences').length === 1, 'the preferences');
    assert.deepEqual(model.callsOf('preferences')[0], { value: { theme: 'dark', modules: { perps: true } } });
    await until(async () => !(await configure(3).isDisabled()), 'the enabled module');
    await card(7).locator('input[type=checkbox]').uncheck();
    await until(() => model.callsOf('preferences').length === 2, 'the second switch');
    assert.deepEqual(model.callsOf('preferences')[1], { value: { theme: 'dark', modules: { perps: true, history: false } } });
    await until(async () => await configure(7).isDisabled(), 'the disabled module');
    await card(7).locator('input[type=checkbox]').check();
    await until(async () => !(await configure(7).isDisabled()), 'history again');

    // The panel starts on "history" with its defaults and every object chosen.
    const panel = page.locator('#experiment-panel');
    assert.equal(await panel.locator('h3').textContent(), '历史盘口回放');
    assert.deepEqual(JSON.parse(await page.inputValue('#experiment-parameters')), { size: '100' });
    assert.equal(await text(page, '#experiment-panel .selection-count'), '2 / 2 份资料已选择');
    assert.deepEqual(await panel.locator('#experiment-inputs label').allTextContents(),
      ['book-a.json · 11 条记录 · synthetic_fixture', 'book-b.csv · 4 条记录 · user_file']);
    await panel.locator('#experiment-inputs input').nth(1).uncheck();
    assert.equal(await text(page, '#experiment-panel .selection-count'), '1 / 2 份资料已选择');
    await panel.locator('button:has-text("检查输入")').click();
    await until(async () => (await page.locator('#experiment-preflight h4').count()) === 1, 'the plan');
    assert.deepEqual(model.callsOf('task_preflight')[0], { module: 'history', parameters: { size: '100' }, input_ids: [a.object_id] });
    assert.deepEqual(await page.locator('#experiment-preflight > *').allTextContents(), ['可以冻结', '11 条已选记录 · 11 条兼容记录',
      'book-a.json · 11 / 11 · 合成示例数据', '检查覆盖本地哈希与记录类型，不认证规则等价、完整历史或利润。']);
    await page.fill('#experiment-parameters', '{"size": "250"}');
    assert.equal(await page.locator('#experiment-preflight > *').count(), 0);

    // A later import is not added to the selection; an object gone from the project is dropped.
    const c = objectRecord('later.jsonl', {}, 2);
    model.state.objects.unshift(c);
    await page.evaluate(() => window.ZorvResearch.refresh());
    assert.equal(await text(page, '#experiment-panel .selection-count'), '1 / 3 份资料已选择');
    assert.deepEqual(JSON.parse(await page.inputValue('#experiment-parameters')), { size: '100' });
    // Another module's first selection holds every object, and its own defaults.
    await configure(3).click();
    assert.equal(await panel.locator('h3').textContent(), '资金费与基差');
    assert.deepEqual(JSON.parse(await page.inputValue('#experiment-parameters')), { size: '1000' });
    assert.equal(await text(page, '#experiment-panel .selection-count'), '3 / 3 份资料已选择');
    await configure(8).click();
    assert.deepEqual(JSON.parse(await page.inputValue('#experiment-parameters')), { total_cost: '0.9', total_fees: null, complete_outcome_space: false });
    await configure(7).click();
    assert.equal(await text(page, '#experiment-panel .selection-count'), '1 / 3 份资料已选择');

    // Refused parameters never reach the back end.
    await page.fill('#experiment-parameters', '{"size": 100.5}');
    await panel.locator('button:has-text("检查输入")').click();
    await until(async () => (await status(page)) === '小数和大整数请使用带引号的字符串，避免参数精度损失。', 'the refusal');
    assert.equal(model.callsOf('task_preflight').length, 1);

    // A plan that cannot prepare stops the freezing; its reasons are listed.
    model.answers.task_preflight = () => ({
      can_prepare: false, total_rows: 11, compatible_rows: 0, input_ids: [a.object_id],
      objects: [{ name: 'book-a.json', compatible_rows: 0, row_count: 11, errors: ['original_hash_mismatch'], warnings: ['no_compatible_records'] }],
      errors: [{ code: 'original_hash_mismatch', object_id: a.object_id }, { code: 'module_disabled' }],
    });
    await page.fill('#experiment-parameters', '{"size": "100"}');
    await panel.locator('button:has-text("冻结输入并创建任务")').click();
    await until(async () => (await page.locator('#experiment-preflight h4').count()) === 1, 'the refused plan');
    assert.deepEqual(await page.locator('#experiment-preflight > *').allTextContents(), ['请先处理输入问题', '11 条已选记录 · 0 条兼容记录',
      'book-a.json · 0 / 11 · original_hash_mismatch · 没有与该专项兼容的记录类型。', '请先启用该专项再创建实验。',
      '检查覆盖本地哈希与记录类型，不认证规则等价、完整历史或利润。']);
    assert.equal(model.callsOf('task_prepare').length, 0);
    // The review survives a language change, in the new language.
    await page.click('#app .language-toggle');
    assert.equal(await text(page, '#experiment-preflight h4'), 'Resolve input issues first');
    assert.equal(await page.inputValue('#experiment-parameters'), '{"size": "100"}');
    await page.click('#app .language-toggle');

    delete model.answers.task_preflight;
    await panel.locator('button:has-text("冻结输入并创建任务")').click();
    await until(() => model.callsOf('task_prepare').length === 1, 'the preparation');
    assert.deepEqual(model.callsOf('task_prepare')[0], model.callsOf('task_preflight').at(-1));
    await until(async () => (await status(page)).startsWith('任务已创建。ID：'), 'the prepared task');
    assert.equal(await status(page), '任务已创建。ID：' + model.state.tasks[0].id);
    assert.equal(await page.isVisible('#view-tasks'), true);
    assert.equal(await text(page, '#breadcrumb'), '实验与任务');
    await clean(f);
  } finally {
    await f.close();
  }
});

function bigResult() {
  const rows = [{ buy_cost: '12.5', depth_sufficient: false, fees_known: null, levels: [['0.5', '10']], zz_custom: 7, market_id: 'm1' }];
  for (let i = 1; i < 51; i += 1) rows.push({ size: String(i) });
  return {
    schema: 'varnoke-analysis-v1', module: 'history', results: rows, result_type: 'research_scenario', verified_profit: null,
    quality_events: ['crossed_book:poly|m1', 'weather_cohort_identity_incomplete', 'Synthetic illustrative records are included. This run is not historical market evidence.', 'something_else'],
  };
}

test('experiments and tasks: buttons by status, a run that does not hold the working mark, results and removal', async () => {
  const model = new ResearchModel();
  model.state.tasks = [
    taskRecord('history', 'completed', { result: bigResult(), inputs: ['a', 'b'] }),
    taskRecord('weather', 'failed', { error: 'original_hash_mismatch' }),
    taskRecord('perps', 'prepared', { parameters: { size: '1000', note: 'frozen' } }),
    taskRecord('combo', 'running'),
    taskRecord('homemade', 'restored', { inputs: null }),
    taskRecord('history', 'paused'),
  ];
  const [completed, failed, prepared, running, restored, paused] = model.state.tasks;
  const { f, page, script } = await signedIn(model, 'tasks@example.org');
  try {
    await page.click('[data-workview=tasks]');
    const card = (task) => page.locator(`#view-tasks .task-card[data-task-id="${task.id}"]`);
    assert.deepEqual(await page.locator('#view-tasks .task-status').allTextContents(),
      ['已完成', '失败', '待运行', '运行中', '已恢复引用', '已暂停 — 恢复时重算冻结输入']);
    assert.deepEqual(await page.locator('#view-tasks .task-card h3').allTextContents(),
      ['历史盘口回放', '天气评估', '资金费与基差', 'Combo RFQ', 'homemade', '历史盘口回放']);
    const create = '用当前来源新建实验';
    const remove = '移除实验';
    assert.deepEqual(await cardButtons(card(completed)), [create, remove]);
    assert.deepEqual(await cardButtons(card(failed)), [create, remove]);
    assert.deepEqual(await cardButtons(card(prepared)), ['运行冻结任务', '暂停', '取消', create, remove]);
    assert.deepEqual(await cardButtons(card(running)), ['暂停', '取消', create]);
    assert.deepEqual(await cardButtons(card(restored)), [create, remove]);
    assert.deepEqual(await cardButtons(card(paused)), ['运行冻结任务', '取消', create, remove]);
    assert.equal(await card(failed).locator('.caution').textContent(), 'original_hash_mismatch');
    assert.deepEqual(await card(completed).locator('.task-meta').allTextContents(),
      [completed.created_at + ' · ' + completed.id, '来源资料：2']);
    assert.equal(await card(restored).locator('.task-meta').nth(1).textContent(), '来源资料：0');

    // The result: quality events in order, 50 of 51 rows, labels and values, the raw JSON whole.
    const result = card(completed).locator('.result-block');
    await card(completed).locator('details > summary').first().click();
    assert.deepEqual(await result.locator('.quality-events li').allTextContents(), ['交叉盘口，已阻止成本计算：poly|m1',
      '缺少站点、模型、标签版本或单位。', '包含合成示例记录，该实验不是历史市场证据。', 'something_else']);
    assert.equal(await result.locator('.result-table').count(), 50);
    const first = await result.locator('.result-table').first().locator('tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(first, [['买入成本', '12.5'], ['深度充足', '否'], ['费用已知', '未知'], ['levels', '[["0.5","10"]]'],
      ['zz_custom', '7'], ['市场', 'm1']]);
    await result.locator('details > summary').click();
    assert.equal(JSON.parse(await result.locator('pre.raw-data').textContent()).results.length, 51);
    await page.click('#app .language-toggle');
    assert.deepEqual(await result.locator('.quality-events li').allTextContents(), ['crossed_book:poly|m1',
      'Station/model/label version or unit is missing.', 'Synthetic illustrative records are included. This run is not historical market evidence.', 'something_else']);
    assert.equal(await result.locator('.result-table').first().locator('th').first().textContent(), 'Buy cost');
    assert.equal(await result.locator('.result-table').first().locator('td').nth(1).textContent(), 'No');
    assert.equal(await card(paused).locator('.task-status').textContent(), 'Paused — resume restarts frozen inputs');
    assert.equal(await card(restored).locator('.task-status').textContent(), 'Restored reference');
    await page.click('#app .language-toggle');

    // The run is started without waiting: the card shows it running and can be paused meanwhile.
    let finish;
    model.answers.task_run = (payload) => {
      const t = model.state.tasks.find((x) => x.id === payload.id);
      t.status = 'running';
      return new Promise((resolve, reject) => { finish = { resolve, reject, task: t }; });
    };
    await card(prepared).locator('button:has-text("运行冻结任务")').click();
    await until(async () => (await card(prepared).getAttribute('data-status')) === 'running', 'the running card');
    assert.deepEqual(model.callsOf('task_run'), [{ id: prepared.id }]);
    await card(prepared).locator('button:has-text("暂停")').click();
    await until(() => model.callsOf('task_status').length === 1, 'the pause');
    assert.deepEqual(model.callsOf('task_status')[0], { id: prepared.id, status: 'paused' });
    await until(async () => (await card(prepared).getAttribute('data-status')) === 'paused', 'the paused card');
    finish.reject('task_cancelled_or_paused');
    await until(async () => (await status(page)) === 'task_cancelled_or_paused', 'the run failure');
    // A failed run is shown after the reload; the known code gets its text.
    model.answers.task_run = () => Promise.reject('task_not_runnable');
    const states = model.callsOf('state').length;
    await card(paused).locator('button:has-text("运行冻结任务")').click();
    await until(async () => (await status(page)) === '该冻结任务不能重复运行，请新建实验。', 'the refused run');
    assert.ok(model.callsOf('state').length > states);
    // The failure stays: a run that has answered needs no delayed reload.
    await page.waitForTimeout(300);
    assert.equal(await status(page), '该冻结任务不能重复运行，请新建实验。');
    delete model.answers.task_run;
    await card(paused).locator('button:has-text("运行冻结任务")').click();
    await until(async () => (await card(paused).getAttribute('data-status')) === 'completed', 'the completed run');

    await card(running).locator('button:has-text("取消")').click();
    await until(async () => (await card(running).getAttribute('data-status')) === 'cancelled', 'the cancellation');
    assert.deepEqual(model.callsOf('task_status').at(-1), { id: running.id, status: 'cancelled' });

    // Removal asks first; declined, nothing is sent.
    script.accept = false;
    await card(restored).locator('button:has-text("移除实验")').click();
    await until(() => script.seen.length === 1, 'the confirmation');
    assert.equal(script.seen[0], '移除此冻结实验？如需保留，请先导出报告或证据包。');
    assert.equal(model.callsOf('task_remove').length, 0);
    script.accept = true;
    await card(restored).locator('button:has-text("移除实验")').click();
    await until(async () => (await card(restored).count()) === 0, 'the removal');
    assert.deepEqual(model.callsOf('task_remove'), [{ id: restored.id }]);

    // A new run from a task: its module and frozen parameters in the experiment panel.
    await card(prepared).locator('button:has-text("用当前来源新建实验")').click();
    assert.equal(await page.isVisible('#view-modules'), true);
    assert.equal(await text(page, '#experiment-panel h3'), '资金费与基差');
    assert.deepEqual(JSON.parse(await page.inputValue('#experiment-parameters')), { size: '1000', note: 'frozen' });
    await clean(f);
  } finally {
    await f.close();
  }
});

test('reports and settings: export payloads, print, the release check and the storage panel', async () => {
  const model = new ResearchModel();
  model.state.tasks = [1, 2, 3, 4].map((n) => taskRecord('history', 'completed', { result: { quality_events: [], results: [{ size: String(n) }] } }));
  model.state.tasks.push(taskRecord('perps', 'prepared'));
  const { f, page } = await signedIn(model, 'reports@example.org');
  try {
    await page.click('[data-view=reports]');
    assert.equal(await text(page, '#view-reports .view-title'), '报告与可携带证据');
    assert.deepEqual(await page.locator('#view-reports .report-card .eyebrow').allTextContents(), ['HTML', 'MD', 'ZIP']);
    assert.equal(await page.locator('#view-reports .report-results .result-block').count(), 3);
    const exportButton = (format) => page.locator(`#view-reports .report-card[data-format=${format}] button`);
    const box = page.locator('#view-reports .export-options input[type=checkbox]');
    await box.check();
    await exportButton('md').click();
    await until(async () => (await status(page)) === '已保存：/tmp/out/varnoke-research.md', 'the md export');
    await exportButton('zip').click();
    await until(() => model.callsOf('export').length === 2, 'the zip export');
    model.answers.export = () => ({ cancelled: true });
    await page.click('#app .language-toggle');
    assert.equal(await box.isChecked(), true);
    await exportButton('html').click();
    await until(() => model.callsOf('export').length === 3, 'the cancelled export');
    assert.deepEqual(model.callsOf('export'), [
      { format: 'md', locale: 'zh', include_raw: false },
      { format: 'zip', locale: 'zh', include_raw: true },
      { format: 'html', locale: 'en', include_raw: false },
    ]);
    // A cancelled dialog leaves the status as it was.
    assert.equal(await status(page), 'Saved: /tmp/out/varnoke-research.zip');

    await page.evaluate(() => { window.print = () => { window.__printed = (window.__printed || 0) + 1; }; });
    await page.click('#view-reports .print-button');
    assert.equal(await page.evaluate(() => window.__printed), 1);
    const printed = await page.locator('#print-report > *').evaluateAll((n) => n.map((x) => [x.tagName, x.textContent]));
    assert.deepEqual(printed.slice(0, 2), [['H1', 'Varnoke Research Report'], ['P', 'Research scenarios, not verified fills or profit.']]);
    assert.deepEqual(printed.slice(2).map(([tag]) => tag), ['H2', 'PRE', 'H2', 'PRE', 'H2', 'PRE', 'H2', 'PRE']);
    assert.deepEqual(JSON.parse(printed[3][1]), model.state.tasks[0].result);
    assert.match(printed[3][1], /^\{\n  "quality_events": \[\],\n/);
    assert.equal(await page.isHidden('#print-report'), true);
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.isVisible('#print-report'), true);
    assert.equal(await page.isHidden('#app'), true);
    await page.emulateMedia({ media: 'screen' });

    await page.click('[data-workview=settings]');
    assert.equal(await text(page, '#view-settings .workspace-root'), '/home/r/research-v1');
    assert.equal(await text(page, '#local-access-policy h3'), 'Sign-in and local research');
    assert.equal(await page.locator('#view-settings .password-card').count(), 1);
    assert.equal(await text(page, '#view-settings .version-line'), 'research-kernel-0.5.0 · Desktop client / v0.6.0');
    await page.click('#view-settings button:has-text("Check published release")');
    await until(async () => (await status(page)) === 'Published version: 0.6.0. Download from the official website; automatic execution is disabled.', 'the release');
    assert.deepEqual(await visibleProblems(page), []);
    await page.click('#view-settings button:has-text("Open import / restore")');
    assert.equal(await page.isVisible('#view-data'), true);
    assert.equal(await text(page, '#breadcrumb'), 'Data center');
    await page.click('[data-workview=settings]');
    await page.click('#view-settings button:has-text("Open evidence export")');
    assert.equal(await page.isVisible('#view-reports'), true);
    assert.equal(await page.isHidden('#view-settings'), true);
    assert.equal(await text(page, '#breadcrumb'), 'Reports & evidence');
    await clean(f);
  } finally {
    await f.close();
  }
});

test('sources and connections: one button per source, presets, saving, a new profile, provider consents and collection', async () => {
  const model = new ResearchModel();
  model.state.sources = [
    { id: 'kalshi', config: { source_id: 'kalshi', profile_name: 'Main', parameters: { market: 'KX' } }, health: { status: 'failed', at: '2026-12-15T10:00:00+00:00', error: 'http_503' } },
  ];
  const { f, page, script } = await signedIn(model, 'sources@example.org');
  try {
    await page.click('[data-view=sources]');
    assert.equal(await text(page, '#view-sources .view-title'), '平台与连接');
    const buttons = page.locator('#view-sources .source-button');
    assert.equal(await buttons.count(), 15);
    assert.equal(await buttons.first().getAttribute('class'), 'source-button selected');
    assert.deepEqual(await buttons.nth(0).locator('span').textContent(), '尚未测试');
    assert.deepEqual(await buttons.nth(2).locator('span').textContent(), '请求失败');
    const source = page.locator('#view-sources .source-panel');
    // The catalogue's English caution is shown in Chinese by the translation layer.
    assert.equal(await source.locator('.caution').textContent(), '规则、费用与个人奖励需要独立证据。');
    assert.equal(await source.locator('.panel-text').textContent(), 'Prediction / catalog · market · book · fees · fee_schedule · rewards');
    const form = source.locator('.profile-form');
    const selects = form.locator('select');
    assert.deepEqual(await selects.nth(0).locator('option').allTextContents(), ['默认配置']);
    assert.deepEqual(await selects.nth(1).locator('option').allTextContents(), ['目录', '市场与规则', '订单簿', '费用参数', '市场费率曲线与奖励', '奖励条件']);
    assert.deepEqual(JSON.parse(await form.locator('textarea').inputValue()), { market: '', token: '' });
    assert.equal(await form.locator('input[type=password]').count(), 0);

    // Saving the default profile: the licence goes into the parameters.
    await form.locator('textarea').fill('{"market": "will-it-rain", "token": "123"}');
    await selects.nth(2).selectOption('redistributable');
    await form.locator('input[type=number]').nth(0).fill('50');
    await form.locator('input[type=url]').fill('  http://127.0.0.1:3128  ');
    await source.locator('button:has-text("保存配置")').click();
    await until(() => model.callsOf('source_save').length === 1, 'the save');
    assert.deepEqual(model.callsOf('source_save')[0], {
      id: 'poly',
      config: { source_id: 'poly', profile_name: '默认配置', enabled: true, parameters: { market: 'will-it-rain', token: '123', license: 'redistributable' },
        daily_budget: 50, requests_per_minute: 10, timeout_seconds: 20, proxy: 'http://127.0.0.1:3128' },
      credential: null,
      remove_credential: false,
    });
    await until(async () => (await page.locator('#view-sources .profile-form select').nth(2).inputValue()) === 'redistributable', 'the saved licence');

    // A new profile: named by the prompt, its id the source id and a UUID.
    script.prompt = '  ' + 'T'.repeat(120) + '  ';
    await page.locator('#view-sources button:has-text("新建连接配置")').click();
    await until(() => model.callsOf('source_save').length === 2, 'the new profile');
    const created = model.callsOf('source_save')[1];
    assert.match(created.id, /^poly:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(created.config, { source_id: 'poly', profile_name: 'T'.repeat(100), enabled: true, parameters: { market: '', token: '' },
      daily_budget: 100, requests_per_minute: 10 });
    await until(async () => (await page.locator('#view-sources .profile-form select').nth(0).inputValue()) === created.id, 'the new profile shown');
    script.prompt = '   ';
    await page.locator('#view-sources button:has-text("新建连接配置")').click();
    await until(() => script.seen.length === 2, 'the second prompt');
    assert.equal(model.callsOf('source_save').length, 2);
    // Choosing the other profile shows its saved configuration.
    await page.locator('#view-sources .profile-form select').nth(0).selectOption('poly');
    assert.deepEqual(JSON.parse(await page.locator('#view-sources .profile-form textarea').inputValue()),
      { market: 'will-it-rain', token: '123', license: 'redistributable' });

    // Collection: declined, nothing is saved or sent; accepted, saved then collected.
    script.accept = false;
    await page.locator('#view-sources button:has-text("采集一次只读响应 →")').click();
    await until(() => script.seen.length === 3, 'the confirmation');
    assert.equal(script.seen[2], '请求目的地：gamma-api.polymarket.com, clob.polymarket.com\n只读操作：catalog\n该请求会消耗配额，供应商可能计费。继续？');
    assert.equal(model.callsOf('source_save').length, 2);
    assert.equal(model.callsOf('source_collect').length, 0);
    script.accept = true;
    await page.locator('#view-sources .profile-form select').nth(1).selectOption('book');
    await page.locator('#view-sources button:has-text("采集一次只读响应 →")').click();
    await until(async () => (await status(page)).startsWith('响应已保存'), 'the collection');
    assert.deepEqual(model.callsOf('source_collect'), [{ id: 'poly', operation: 'book' }]);
    assert.equal(model.callsOf('source_save').length, 3);
    assert.equal(await status(page), '响应已保存，数据语义与覆盖仍需检查。资料：' + model.state.objects[0].object_id);
    assert.equal(await text(page, '#view-sources .health-line'), '上次请求：2026-12-16T01:02:03+00:00 · response_saved');
    assert.equal(await text(page, '#view-sources .source-button.selected span'), '已保存响应');
    // A failed collection still reloads, then shows the failure.
    model.answers.source_collect = () => {
      model.state.sources[1].health = { status: 'failed', at: '2026-12-16T02:00:00+00:00', error: 'request_budget_exceeded' };
      return Promise.reject('request_budget_exceeded');
    };
    await page.locator('#view-sources button:has-text("采集一次只读响应 →")').click();
    await until(async () => (await status(page)) === '来源请求预算已用尽。', 'the failed collection');
    assert.equal(await text(page, '#view-sources .health-line'), '上次请求：2026-12-16T02:00:00+00:00 · request_budget_exceeded');
    delete model.answers.source_collect;

    // A provider: the token field, consents, and the confirmed domain taken from the endpoint.
    await page.locator('#view-sources .source-button[data-source=marketlens]').click();
    const provider = page.locator('#view-sources .profile-form');
    assert.equal(await text(page, '#view-sources .source-panel .caution'), '配置获授权的 HTTPS 端点和许可，不假设全平台覆盖。');
    assert.equal(await provider.locator('.credential-note').textContent(), '尚未保存凭据。');
    assert.equal(await provider.locator('input[type=password]').getAttribute('autocomplete'), 'off');
    // Without an endpoint there is no destination to confirm.
    await page.locator('#view-sources button:has-text("采集一次只读响应 →")').click();
    await until(async () => /URL/.test(await status(page)), 'the URL error');
    const params = JSON.parse(await provider.locator('textarea').inputValue());
    params.endpoint = 'https://data.marketlens.example/v1/books?x=1';
    await provider.locator('textarea').fill(JSON.stringify(params));
    await provider.locator('input[type=password]').fill('secret-token-1');
    await provider.locator('label:has-text("我确认该端点域名") input').check();
    await page.locator('#view-sources button:has-text("保存配置")').click();
    await until(() => model.callsOf('source_save').length === 5, 'the provider save');
    const saved = model.callsOf('source_save')[4];
    assert.equal(saved.id, 'marketlens');
    assert.equal(saved.credential, 'secret-token-1');
    assert.equal(saved.remove_credential, false);
    assert.equal(saved.config.parameters.confirmed_domain, 'data.marketlens.example');
    assert.equal(saved.config.parameters.billing_consent, true);
    assert.equal(saved.config.parameters.license, 'unknown');
    assert.deepEqual(saved.config.parameters.constants, { market_id: '', outcome: 'YES', unit: 'outcome_token' });
    await until(async () => (await text(page, '#view-sources .credential-note')) === '已有凭据，留空表示保留。', 'the saved credential');
    // The token is never shown again.
    assert.equal(await page.locator('#view-sources input[type=password]').inputValue(), '');
    assert.equal(await page.evaluate(() => document.body.innerHTML.includes('secret-token-1')), false);
    await page.locator('#view-sources label:has-text("移除已保存的供应商凭据") input').check();
    await page.locator('#view-sources button:has-text("采集一次只读响应 →")').click();
    await until(() => model.callsOf('source_collect').length === 3, 'the provider collection');
    assert.equal(script.seen.at(-1).split('\n')[0], '请求目的地：data.marketlens.example');
    const again = model.callsOf('source_save')[5];
    assert.equal(again.credential, null);
    assert.equal(again.remove_credential, true);
    // Unticked, the parameters are sent as typed (here: as saved before).
    assert.deepEqual(again.config.parameters, saved.config.parameters);

    // English: the caution from the catalogue as written, operation names translated.
    await page.locator('#view-sources .source-button[data-source=open_meteo]').click();
    await page.click('#app .language-toggle');
    assert.equal(await text(page, '#view-sources .view-title'), 'Sources & connections');
    assert.equal(await text(page, '#view-sources .source-panel .caution'),
      'Free API is non-commercial only. Paid-customer auth is not implemented; use authorized imports where needed. Forecasts are not outcomes.');
    assert.deepEqual(await page.locator('#view-sources .profile-form select').nth(1).locator('option').allTextContents(), ['Ensemble forecast']);
    assert.deepEqual(JSON.parse(await page.locator('#view-sources .profile-form textarea').inputValue()), { latitude: '40.71', longitude: '-74.01' });
    await page.locator('#view-sources .source-button[data-source=hl]').click();
    const hl = JSON.parse(await page.locator('#view-sources .profile-form textarea').inputValue());
    assert.equal(hl.market, 'BTC');
    assert.equal(Number(hl.end) - Number(hl.start), 86400000);
    await clean(f);
  } finally {
    await f.close();
  }
});

test('browser preview: the research views say they run in the desktop client; typing a password clears the notice', async () => {
  const f = await startPage();
  try {
    const { page } = f;
    await signInWithCode(page, 'preview@example.org');
    await page.waitForFunction(() => document.getElementById('research-status').textContent !== '');
    assert.equal(await status(page), '浏览器预览模式。请打开桌面客户端使用本地资料、来源连接和分析。');
    for (const name of ['data', 'modules', 'tasks', 'settings']) {
      await page.click(`[data-workview=${name}]`);
      assert.equal(await text(page, `#view-${name} .view-title`), '桌面研究内核');
    }
    assert.equal(await page.locator('#view-settings .password-card').count(), 1);
    // The static sources and reports views stay in a browser.
    assert.equal(await page.locator('#source-list .source-card').count(), 6);
    assert.equal(await page.evaluate(() => window.ZorvResearch.state), null);
    await page.click('#app .language-toggle');
    assert.equal(await text(page, '#view-settings .view-title'), 'Desktop research kernel');
    assert.equal(await status(page), 'Browser preview. Open the desktop client for local data, source connections and analysis.');
    assert.deepEqual(await visibleProblems(page), []);
    await page.click('#app .language-toggle');

    await page.click('#logout');
    assert.equal(await page.locator('#view-settings').evaluate((n) => n.childElementCount), 0);
    await page.click('#login-password-mode');
    assert.equal(await text(page, '#login-vault-notice'), '请使用桌面客户端的系统安全存储来记住密码。');
    await page.fill('#password', 'x');
    assert.equal(await text(page, '#login-vault-notice'), '');
    await clean(f);
  } finally {
    await f.close();
  }
});

test('layout breakpoints apply below their widths, never at them', async () => {
  const model = new ResearchModel();
  const { f, page } = await signedIn(model, 'layout@example.org', { viewport: { width: 1400, height: 900 } });
  try {
    const columns = (selector) => page.locator(selector).first().evaluate((n) => getComputedStyle(n).gridTemplateColumns.split(' ').length);
    const check = async (width, expected) => {
      await page.setViewportSize({ width, height: 900 });
      await page.click('[data-workview=settings]');
      const settings = await columns('#view-settings .research-two-col');
      await page.click('[data-workview=data]');
      const figures = await columns('#view-data .research-grid');
      const nav = await page.locator('#app .nav').evaluate((n) => getComputedStyle(n).flexDirection);
      const numbers = await page.locator('#app .nav .nav-num').first().evaluate((n) => getComputedStyle(n).display);
      assert.deepEqual({ settings, figures, nav, numbers }, expected, String(width));
    };
    await check(1100, { settings: 2, figures: 3, nav: 'column', numbers: 'block' });
    await check(1099, { settings: 1, figures: 3, nav: 'column', numbers: 'block' });
    await check(850, { settings: 1, figures: 3, nav: 'column', numbers: 'block' });
    await check(849, { settings: 1, figures: 3, nav: 'row', numbers: 'block' });
    await check(650, { settings: 1, figures: 3, nav: 'row', numbers: 'block' });
    await check(649, { settings: 1, figures: 1, nav: 'row', numbers: 'block' });
    await check(560, { settings: 1, figures: 1, nav: 'row', numbers: 'block' });
    await check(559, { settings: 1, figures: 1, nav: 'row', numbers: 'none' });
    await page.click('#logout');
    const authColumns = () => page.locator('#auth-screen').evaluate((n) => getComputedStyle(n).gridTemplateColumns.split(' ').length);
    await page.setViewportSize({ width: 850, height: 900 });
    assert.equal(await authColumns(), 2);
    await page.setViewportSize({ width: 849, height: 900 });
    assert.equal(await authColumns(), 1);
    await clean(f);
  } finally {
    await f.close();
  }
});
