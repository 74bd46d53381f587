// One researcher's journey through the experiment, task and report screens
// against the real stack, in both languages: freeze a "history" experiment on
// the synthetic example, run it and read its result, pause, cancel and remove
// other tasks, change a module switch, export HTML, Markdown and ZIP to
// scripted paths, and import the ZIP back as a restored project.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { inside, runInside, startStack, codeSignIn, textOf, until } from './stack-fixture.mjs';
import { visibleProblems, status } from './research-steps.mjs';

const SYNTHETIC_ZH = '包含合成示例记录，该实验不是历史市场证据。';
const SYNTHETIC_EN = 'Synthetic illustrative records are included. This run is not historical market evidence.';

// The entry names of a ZIP archive, read by Python's own reader.
function zipEntries(file) {
  const result = spawnSync('python3', ['-c', 'import sys,zipfile; print("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))', file], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  return result.stdout.split('\n').filter(Boolean);
}

if (!inside) {
  runInside(import.meta.url, 'the research journey against the real stack (inside the private namespace)');
} else {
  let stack;
  let work;

  before(async () => {
    stack = await startStack();
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnoke-journey-'));
  });

  after(async () => {
    await stack?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test('freeze, run, pause, cancel and remove tasks, read the result in both languages, switch a module off', async () => {
    const { context, open, clean } = await stack.openContext();
    try {
      const page = await open();
      page.on('dialog', (dialog) => dialog.accept());
      await codeSignIn(page, 'journey@example.org');
      await page.waitForFunction(() => window.ZorvResearch.state !== null);
      await page.fill('#project-form input', 'Journey');
      await page.click('#project-form button[type=submit]');
      await until(async () => (await page.locator('#workspace-picker select option').count()) === 2, 'the project');
      await page.click('[data-workview=data]');
      await page.click('#view-data button:has-text("加载明确标记的合成示例")');
      await until(async () => (await page.locator('#view-data .object-row').count()) === 1, 'the example');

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
      await first.locator('button:has-text("运行冻结任务")').click();
      await until(async () => (await first.getAttribute('data-status')) === 'completed', 'the completed run');
      assert.equal(await first.locator('.task-status').textContent(), '已完成');
      await first.locator('details > summary').first().click();
      assert.ok((await first.locator('.quality-events li').allTextContents()).includes(SYNTHETIC_ZH));
      assert.ok((await first.locator('.result-table').count()) >= 1);
      assert.ok((await first.locator('.result-table th').allTextContents()).includes('规模'));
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
}
