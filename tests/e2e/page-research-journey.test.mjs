// One researcher's journey through the experiment, task, sources and report
// screens against the real stack, in both languages: freeze a "history"
// experiment on the synthetic example, run it and read its result, pause,
// cancel and remove other tasks, change a module switch, save connection
// profiles and collect from the data-service stand-in (the API hosts and a
// provider host mapped to it inside the namespace), export HTML, Markdown and
// ZIP to scripted paths and import the ZIP back as a restored project.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnStandIn } from '../support/stand_in_spawn.mjs';
import { inside, runInside, startStack, codeSignIn, textOf, until, callsUnderWay } from './stack-fixture.mjs';
import { visibleProblems, status } from './research-steps.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// The data-service stand-in answers as every public API host (127.0.0.2) and
// as a provider host on a public-looking address.
const API_HOSTS_FILE = process.env.VARNOKE_API_HOSTS_FILE || path.resolve(here, '../../build/tests/api-hosts.txt');
const PROVIDER = 'data.provider-public.test';
const PROVIDER_ADDRESS = '203.0.113.10';
const KALSHI = 'api.elections.kalshi.com';

const SYNTHETIC_ZH = '包含合成示例记录，该实验不是历史市场证据。';
const SYNTHETIC_EN = 'Synthetic illustrative records are included. This run is not historical market evidence.';

// The entry names of a ZIP archive, read by Python's own reader.
function zipEntries(file) {
  const result = spawnSync('python3', ['-c', 'import sys,zipfile; print("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))', file], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  return result.stdout.split('\n').filter(Boolean);
}

if (!inside) {
  runInside(import.meta.url, 'the research journey against the real stack (inside the private namespace)',
    ['--hosts-file-at', '127.0.0.2', API_HOSTS_FILE, '--lo-address', PROVIDER_ADDRESS, '--host-at', PROVIDER_ADDRESS, PROVIDER]);
} else {
  let stack;
  let work;
  let api;
  let apiControl;

  const scriptApi = (answers) => {
    fs.writeFileSync(path.join(apiControl, 'script.json.tmp'), JSON.stringify({ answers }));
    fs.renameSync(path.join(apiControl, 'script.json.tmp'), path.join(apiControl, 'script.json'));
  };
  const apiRequests = () => {
    const file = path.join(apiControl, 'requests.jsonl');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
  };

  before(async () => {
    stack = await startStack();
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnoke-journey-'));
    apiControl = path.join(work, 'api');
    fs.mkdirSync(apiControl);
    api = spawnStandIn(process.execPath, [path.resolve(here, '../support/sources/api_server.mjs'), '--tls', process.env.VARNOKE_TEST_TLS_DIR,
      '--control', apiControl, '--listen', '127.0.0.2:443', '--listen', PROVIDER_ADDRESS + ':443'], { stdio: 'ignore' });
    await until(() => fs.existsSync(path.join(apiControl, 'ready')), 'the data-service stand-in');
  });

  after(async () => {
    await stack?.stop();
    api?.kill('SIGTERM');
    fs.rmSync(work, { recursive: true, force: true });
  });

  // A fresh workspace, signed in, with a new project holding the synthetic example.
  async function projectWithExample(email, name) {
    const session = await stack.freshSession(email);
    const { page } = session;
    await page.fill('#project-form input', name);
    await page.click('#project-form button[type=submit]');
    await until(async () => (await page.locator('#workspace-picker select option').count()) === 2, 'the project');
    await page.click('#view-data button:has-text("加载明确标记的合成示例")');
    await until(async () => (await page.locator('#view-data .object-row').count()) === 1, 'the example');
    return session;
  }

  test('freeze, run, pause, cancel and remove tasks, read the result in both languages, switch a module off', async () => {
    const { context, page, clean } = await projectWithExample('journey@example.org', 'Journey');
    try {

      // The experiment panel: "history" on the example, checked, then frozen.
      await page.click('[data-workview=modules]');
      assert.equal(await page.locator('#view-modules .module-card').count(), 10);
      assert.equal(await textOf(page, '#experiment-panel h3'), '历史盘口回放');
      assert.equal(await textOf(page, '#experiment-panel .selection-count'), '1 / 1 份资料已选择');
      await page.fill('#experiment-parameters', '{"size": 100.5}');
      await page.click('#experiment-panel button:has-text("检查输入")');
      await until(async () => (await status(page)) === '小数和大整数请使用带引号的字符串，避免参数精度损失。', 'the refusal');
      await page.fill('#experiment-parameters', '{"size": "100.5"}');
      await page.click('#experiment-panel button:has-text("检查输入")');
      await until(async () => (await page.locator('#experiment-preflight h4').count()) === 1, 'the plan');
      assert.equal(await textOf(page, '#experiment-preflight h4'), '可以冻结');
      assert.match(await page.locator('#experiment-preflight .plan-object').textContent(), /^synthetic-example\.json · \d+ \/ 11 · 合成示例数据$/);
      await page.click('#experiment-panel button:has-text("冻结输入并创建任务")');
      await until(async () => (await status(page)).startsWith('任务已创建。ID：'), 'the task');
      assert.equal(await page.isVisible('#view-tasks'), true);
      const first = page.locator('#view-tasks .task-card').first();
      assert.equal(await first.locator('.task-status').textContent(), '待运行');

      // The run: started from the card, completed, its result and the synthetic sentence.
      // A reload started while the run was under way may show it completed
      // before the run's own reload rebuilds the card: wait for both.
      const calls = callsUnderWay(page);
      await first.locator('button:has-text("运行冻结任务")').click();
      await until(async () => (await first.getAttribute('data-status')) === 'completed', 'the completed run');
      await calls.settled();
      assert.equal(await first.locator('.task-status').textContent(), '已完成');
      await first.locator('details > summary').first().click();
      assert.ok((await first.locator('.quality-events li').allTextContents()).includes(SYNTHETIC_ZH));
      assert.ok((await first.locator('.result-table').count()) >= 1);
      assert.ok((await first.locator('.result-table th').allTextContents()).includes('规模'));
      await first.locator('.result-block details > summary').click();
      const raw = JSON.parse(await first.locator('pre.raw-data').textContent());
      assert.equal(raw.schema, 'varnoke-analysis-v1');
      assert.equal(raw.module, 'history');

      // A second task: paused, then cancelled; a third removed.
      for (let i = 0; i < 2; i += 1) {
        await page.click('[data-workview=modules]');
        await page.click('#experiment-panel button:has-text("冻结输入并创建任务")');
        await until(async () => (await page.locator('#view-tasks .task-card').count()) === i + 2, 'another task');
      }
      const second = page.locator('#view-tasks .task-card').nth(1);
      const third = page.locator('#view-tasks .task-card').nth(0);
      const secondId = await second.getAttribute('data-task-id');
      const byId = page.locator(`#view-tasks .task-card[data-task-id="${secondId}"]`);
      await byId.locator('button:has-text("暂停")').click();
      await until(async () => (await byId.getAttribute('data-status')) === 'paused', 'the pause');
      assert.equal(await byId.locator('.task-status').textContent(), '已暂停 — 恢复时重算冻结输入');
      await byId.locator('button:has-text("取消")').click();
      await until(async () => (await byId.getAttribute('data-status')) === 'cancelled', 'the cancellation');
      const thirdId = await third.getAttribute('data-task-id');
      await third.locator('button:has-text("移除实验")').click();
      await until(async () => (await page.locator(`#view-tasks .task-card[data-task-id="${thirdId}"]`).count()) === 0, 'the removal');
      assert.equal(await page.locator('#view-tasks .task-card').count(), 2);

      // A module switch is kept in the preferences.
      await page.click('[data-workview=modules]');
      const perps = page.locator('#view-modules .module-card').nth(3);
      await perps.locator('input[type=checkbox]').uncheck();
      await until(async () => (await page.evaluate(() => window.ZorvResearch.state.preferences.modules?.perps)) === false, 'the switch');
      assert.equal(await perps.locator('button').isDisabled(), true);

      // The result in English.
      await page.click('#app .language-toggle');
      await page.click('[data-workview=tasks]');
      const done = page.locator('#view-tasks .task-card[data-status=completed]');
      assert.equal(await done.locator('.task-status').textContent(), 'Completed');
      await done.locator('details > summary').first().click();
      assert.ok((await done.locator('.quality-events li').allTextContents()).includes(SYNTHETIC_EN));
      assert.ok((await done.locator('.result-table th').allTextContents()).includes('Size'));
      // A new run from the completed task: its module and frozen parameters.
      await done.locator('button:has-text("Create new run with current sources")').click();
      assert.equal(await page.isVisible('#view-modules'), true);
      assert.equal(await textOf(page, '#experiment-panel h3'), 'Order book replay');
      assert.deepEqual(JSON.parse(await page.inputValue('#experiment-parameters')), { size: '100.5' });
      for (const name of ['data', 'modules', 'tasks', 'settings']) {
        await page.click(`[data-workview=${name}]`);
        assert.deepEqual(await visibleProblems(page), [], name);
      }
      await clean(page);
    } finally {
      await context.close();
    }
  });

  test('sources: save profiles, collect from the stand-in, a provider token kept in the keyring, failures shown', async () => {
    await stack.freshHost();
    const { context, open, clean } = await stack.openContext();
    try {
      const page = await open();
      const asked = [];
      let answer = { accept: true, prompt: '' };
      page.on('dialog', (dialog) => {
        asked.push(dialog.message());
        if (answer.accept) dialog.accept(dialog.type() === 'prompt' ? answer.prompt : undefined);
        else dialog.dismiss();
      });
      await codeSignIn(page, 'sources@example.org');
      await page.waitForFunction(() => window.ZorvResearch.state !== null);
      await page.click('[data-view=sources]');
      assert.equal(await textOf(page, '#view-sources .view-title'), '平台与连接');
      assert.equal(await page.locator('#view-sources .source-button').count(), 15);
      assert.equal(await textOf(page, '#view-sources .source-button.selected strong'), 'Polymarket');
      const form = () => page.locator('#view-sources .profile-form');
      const button = (text) => page.locator(`#view-sources .toolbar button:has-text("${text}")`);

      // A public source: saved, then one response collected after the confirmation.
      await page.click('#view-sources .source-button[data-source=kalshi]');
      assert.equal(await textOf(page, '#view-sources .source-panel .caution'), '异常结算与账户费用尚未认证。');
      assert.deepEqual(JSON.parse(await form().locator('textarea').inputValue()), { market: '', series: '', economics_ttl_seconds: 900 });
      await form().locator('textarea').fill('{"market": "KXTEST", "series": "", "economics_ttl_seconds": 900}');
      await button('保存配置').click();
      await until(async () => (await page.evaluate(() => window.ZorvResearch.state.sources.length)) === 1, 'the saved profile');
      const saved = await page.evaluate(() => window.ZorvResearch.state.sources[0]);
      assert.equal(saved.id, 'kalshi');
      assert.equal(saved.config.profile_name, '默认配置');
      assert.deepEqual(saved.config.parameters, { market: 'KXTEST', series: '', economics_ttl_seconds: 900, license: 'unknown' });
      assert.equal(saved.config.has_credential, false);
      scriptApi({ [`${KALSHI} GET /trade-api/v2/markets/KXTEST/orderbook?depth=100`]: { json: { orderbook: { yes: [[40, 2]], no: [[55, 1]] } } } });
      await form().locator('select').nth(1).selectOption('book');
      await button('采集一次只读响应 →').click();
      await until(async () => (await status(page)).startsWith('响应已保存'), 'the collection');
      assert.equal(asked.at(-1), '请求目的地：api.elections.kalshi.com\n只读操作：book\n该请求会消耗配额，供应商可能计费。继续？');
      const objectId = (await status(page)).split('资料：')[1];
      assert.match(objectId, /^[0-9a-f]{64}$/);
      const sent = apiRequests();
      assert.equal(sent.length, 1);
      assert.equal(sent[0].target, '/trade-api/v2/markets/KXTEST/orderbook?depth=100');
      assert.match(await textOf(page, '#view-sources .health-line'), /^上次请求：\d{4}-.* · response_saved$/);
      assert.equal(await textOf(page, '#view-sources .source-button.selected span'), '已保存响应');
      assert.ok(await page.evaluate((id) => window.ZorvResearch.state.objects.some((o) => o.object_id === id), objectId));

      // Declined, nothing is sent; an upstream failure is shown and kept as the health.
      answer.accept = false;
      await button('采集一次只读响应 →').click();
      await until(() => asked.length === 2, 'the declined confirmation');
      answer.accept = true;
      scriptApi({ '*': { status: 503, json: {} } });
      await button('采集一次只读响应 →').click();
      await until(async () => (await status(page)) === '上游 HTTP 状态：503', 'the failure');
      assert.equal(apiRequests().length, 2);
      assert.match(await textOf(page, '#view-sources .health-line'), / · http_503$/);
      assert.equal(await textOf(page, '#view-sources .source-button.selected span'), '请求失败');

      // A second profile of the same source, named by the prompt.
      answer.prompt = ' team ';
      await button('新建连接配置').click();
      await until(async () => (await form().locator('select').first().locator('option').count()) === 2, 'the second profile');
      assert.deepEqual(await form().locator('select').first().locator('option').allTextContents(), ['默认配置', 'team']);
      assert.match(await form().locator('select').first().inputValue(), /^kalshi:[0-9a-f-]{36}$/);

      // A provider: the confirmation records the endpoint's domain; the token goes to the keyring only.
      const token = 'provider-token-' + 'k'.repeat(24);
      await page.click('#view-sources .source-button[data-source=pmxt]');
      assert.equal(await textOf(page, '#view-sources .credential-note'), '尚未保存凭据。');
      await form().locator('textarea').fill(JSON.stringify({ endpoint: `https://${PROVIDER}/v1/snapshot`, license: 'unknown' }));
      await form().locator('input[type=password]').fill(token);
      await form().locator('label:has-text("我确认该端点域名") input').check();
      await button('保存配置').click();
      await until(async () => (await textOf(page, '#view-sources .credential-note')) === '已有凭据，留空表示保留。', 'the credential');
      assert.equal(execFileSync('secret-tool', ['lookup', 'service', 'VarnokeResearch', 'account', 'pmxt'], { encoding: 'utf8' }), token);
      const pmxt = await page.evaluate(() => window.ZorvResearch.state.sources.find((p) => p.id === 'pmxt'));
      assert.equal(pmxt.config.parameters.confirmed_domain, PROVIDER);
      assert.equal(pmxt.config.parameters.billing_consent, true);
      assert.equal(await form().locator('input[type=password]').inputValue(), '');
      scriptApi({ [`${PROVIDER} GET /v1/snapshot`]: { json: { data: [] } } });
      await button('采集一次只读响应 →').click();
      await until(async () => (await status(page)).startsWith('响应已保存'), 'the provider collection');
      assert.equal(asked.at(-1).split('\n')[0], '请求目的地：' + PROVIDER);
      assert.equal(apiRequests().at(-1).authorization_sha256, createHash('sha256').update('Bearer ' + token).digest('hex'));
      assert.equal(await page.evaluate((t) => document.documentElement.outerHTML.includes(t) ||
        JSON.stringify(window.ZorvResearch.state).includes(t), token), false);

      await page.click('#app .language-toggle');
      assert.equal(await textOf(page, '#view-sources .source-panel .caution'), 'Per-platform coverage, auth and billing must be confirmed by the user.');
      assert.equal(await textOf(page, '#view-sources .credential-note'), 'A credential is saved. Leave blank to keep it.');
      assert.deepEqual(await visibleProblems(page), []);
      await clean(page);
    } finally {
      await context.close();
    }
  });

  test('reports: HTML, Markdown and ZIP written to the chosen files; the ZIP imported back restores the project', async () => {
    const { context, page, clean } = await projectWithExample('evidence@example.org', 'Evidence');
    try {
      // A file whose licence lets its original travel in the package.
      const csv = path.join(work, 'payoffs.csv');
      fs.writeFileSync(csv, 'kind,scenario\npayoff,A\n');
      await page.click('#view-data details summary');
      await page.selectOption('#view-data .import-form select >> nth=1', 'redistributable');
      await stack.queueDialog({ open: csv });
      await page.click('#view-data button:has-text("导入 JSON / JSONL / CSV / Parquet / ZIP")');
      await until(async () => (await page.locator('#view-data .object-row').count()) === 2, 'the import');
      const objects = await page.evaluate(() => window.ZorvResearch.state.objects.map((o) => [o.name, o.object_id]));
      const ids = Object.fromEntries(objects);
      await page.click('[data-workview=modules]');
      await page.locator('#experiment-inputs label:has-text("payoffs.csv") input').uncheck();
      await page.click('#experiment-panel button:has-text("冻结输入并创建任务")');
      await until(async () => (await page.locator('#view-tasks .task-card').count()) === 1, 'the task');
      await page.click('#view-tasks button:has-text("运行冻结任务")');
      await until(async () => (await page.locator('#view-tasks .task-card[data-status=completed]').count()) === 1, 'the run');

      await page.click('[data-view=reports]');
      assert.ok((await page.locator('#view-reports .quality-events li').allTextContents()).includes(SYNTHETIC_ZH));
      const target = (name) => path.join(work, name);
      const exportTo = async (format, name, saved) => {
        await stack.queueDialog({ save: target(name) });
        await page.click(`#view-reports .report-card[data-format=${format}] button`);
        await until(async () => (await status(page)) === saved + target(name), format);
      };
      await exportTo('html', 'report-zh.html', '已保存：');
      const zh = fs.readFileSync(target('report-zh.html'), 'utf8');
      assert.match(zh, /^<!doctype html><html lang="zh-CN">/);
      assert.ok(zh.includes('Evidence'));
      assert.ok(zh.includes('历史盘口回放'));
      await page.click('#app .language-toggle');
      await exportTo('html', 'report-en.html', 'Saved: ');
      assert.match(fs.readFileSync(target('report-en.html'), 'utf8'), /^<!doctype html><html lang="en">/);
      await exportTo('md', 'report.md', 'Saved: ');
      const md = fs.readFileSync(target('report.md'), 'utf8');
      assert.ok(md.includes('Evidence'));
      assert.ok(md.includes('"module": "history"'));
      // Without the box no original travels; with it, the permitted, non-sensitive one does.
      await exportTo('zip', 'plain.zip', 'Saved: ');
      assert.deepEqual(zipEntries(target('plain.zip')).filter((e) => !['manifest.json', 'report.html'].includes(e)), []);
      await page.check('#view-reports .export-options input[type=checkbox]');
      await exportTo('zip', 'evidence.zip', 'Saved: ');
      assert.deepEqual(zipEntries(target('evidence.zip')).sort(),
        ['manifest.json', 'normalized/' + ids['payoffs.csv'] + '.json', 'objects/' + ids['payoffs.csv'], 'report.html'].sort());
      // A dismissed save dialog writes nothing and changes the status not.
      await stack.queueDialog({ save: null });
      await page.click('#view-reports .report-card[data-format=md] button');
      await until(async () => (await status(page)) === 'Saved: ' + target('evidence.zip'), 'the dismissed dialog');

      await clean(page);
      await context.close();

      // The package imported into another workspace: a restored project, made
      // active; the permitted original comes back, the other object as a reference.
      await stack.freshHost();
      const other = await stack.openContext();
      const restored = await other.open();
      await codeSignIn(restored, 'evidence@example.org');
      await restored.waitForFunction(() => window.ZorvResearch.state !== null);
      await restored.click('[data-workview=data]');
      await stack.queueDialog({ open: target('evidence.zip') });
      await restored.click('#view-data button:has-text("导入 JSON / JSONL / CSV / Parquet / ZIP")');
      await until(async () => (await restored.locator('#workspace-picker select option').count()) === 2, 'the restored project');
      assert.equal(await restored.locator('#workspace-picker select').evaluate((s) => s.selectedOptions[0].textContent), 'Restored: Evidence');
      const row = (name) => restored.locator(`#view-data .object-row[data-object-id="${ids[name]}"]`);
      assert.deepEqual(await row('synthetic-example.json').locator('.caution').allTextContents(),
        ['仅引用 — 原始文件不可用', '合成数据 — 不是市场证据']);
      assert.deepEqual(await row('payoffs.csv').locator('.caution').allTextContents(), []);
      await restored.click('[data-workview=tasks]');
      assert.deepEqual(await restored.locator('#view-tasks .task-status').allTextContents(), ['已恢复引用']);
      assert.deepEqual(await restored.locator('#view-tasks .row-actions button').allTextContents(), ['用当前来源新建实验', '移除实验']);
      await restored.locator('#view-tasks details > summary').first().click();
      assert.ok((await restored.locator('#view-tasks .quality-events li').allTextContents()).includes(SYNTHETIC_ZH));
      await other.clean(restored);
      await other.context.close();
    } finally {
      await context.close();
    }
  });
}
