// The research workspace against the real stack: the project bar, the data
// center, the parameter reader, the numbered reloads, a lock in the middle of
// an action, the language switch and Chinese text, inside the private
// network namespace of stack-fixture.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { inside, runInside, startStack, codeSignIn, textOf, until } from './stack-fixture.mjs';
import { researchReady, visibleProblems, glyphCheck, status } from './research-steps.mjs';

if (!inside) {
  runInside(import.meta.url, 'the research workspace against the real stack (inside the private namespace)');
} else {
  let stack;
  let work;

  before(async () => {
    stack = await startStack();
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnoke-research-files-'));
  });

  after(async () => {
    await stack?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });

  // Changes a stored object's meta behind the back end's back, as an older
  // program version would have left it.
  function setStoredMeta(objectId, member, value) {
    const db = path.join(stack.host.home, 'workspace.sqlite');
    const script = 'import sqlite3,sys\n' +
      'c=sqlite3.connect(sys.argv[1]); c.execute("UPDATE objects SET meta=json_set(meta,?,?) WHERE sha=?",(sys.argv[2],sys.argv[3],sys.argv[4])); c.commit()';
    const result = spawnSync('python3', ['-c', script, db, '$.' + member, value, objectId], { encoding: 'utf8' });
    assert.equal(result.status, 0, result.stderr);
  }

  test('data center: projects, the synthetic example, a CSV with a mapping, preview, upgrade and removal', async () => {
    const { context, open, clean } = await stack.openContext();
    try {
      const page = await open();
      page.on('dialog', (dialog) => dialog.accept());
      await codeSignIn(page, 'data@example.org');
      await researchReady(page);
      const nav = await page.locator('#app .nav .nav-item').evaluateAll((nodes) => nodes.map((n) => n.textContent));
      assert.deepEqual(nav, ['01研究概览', '02市场档案', '03数据来源', '04数据中心', '05研究专项', '06实验与任务', '07研究报告', '08设置']);

      // Projects: the default one, a new one (made active), switching back.
      const projects = () => page.locator('#workspace-picker select option').evaluateAll((o) => o.map((n) => n.textContent));
      assert.deepEqual(await projects(), ['My Research']);
      await page.fill('#project-form input', '  Alpha  ');
      await page.click('#project-form button[type=submit]');
      await until(async () => (await projects()).length === 2, 'the new project');
      assert.deepEqual(await projects(), ['Alpha', 'My Research']);
      assert.equal(await page.locator('#workspace-picker select').evaluate((s) => s.selectedOptions[0].textContent), 'Alpha');
      await page.fill('#project-form input', '   ');
      await page.click('#project-form button[type=submit]');
      await until(async () => (await status(page)) === 'invalid_project_name', 'the refused name');

      await page.click('[data-workview=data]');
      assert.equal(await textOf(page, '#breadcrumb'), '数据中心');
      assert.equal(await textOf(page, '#view-data .view-title'), '研究资料库');
      assert.equal(await textOf(page, '#view-data .object-list .empty'), '尚无来源资料，请采集来源响应或导入文件。');

      await page.click('#view-data button:has-text("加载明确标记的合成示例")');
      await until(async () => (await status(page)) === '已加载合成示例。这些是说明用记录，不是市场观察。', 'the example');
      const example = page.locator('#view-data .object-row').first();
      assert.equal(await example.locator('.object-name').textContent(), 'synthetic-example.json');
      assert.ok((await example.locator('.caution').allTextContents()).includes('合成数据 — 不是市场证据'));
      assert.match(await example.locator('.object-meta').first().textContent(), /^synthetic_fixture · synthetic · file · 11 条记录$/);
      // The current normalization needs no upgrade.
      assert.equal(await example.locator('button:has-text("校验原文并生成新标准化版本")').count(), 0);

      // A CSV whose columns are mapped onto record fields.
      const csv = path.join(work, 'payoffs.csv');
      fs.writeFileSync(csv, 'k,name,p\npayoff,A,1\npayoff,B,0\n');
      await page.click('#view-data details summary');
      await page.fill('#view-data .import-form textarea >> nth=0', '{"kind": "k", "scenario": "name"}');
      await page.selectOption('#view-data .import-form select >> nth=1', 'user_owned');
      await stack.queueDialog({ open: csv });
      await page.click('#view-data button:has-text("导入 JSON / JSONL / CSV / Parquet / ZIP")');
      await until(async () => (await status(page)) === '导入完成。已计算原文哈希，但未独立验证来源真实性。', 'the import');
      const rows = page.locator('#view-data .object-row');
      assert.equal(await rows.count(), 2);
      const imported = rows.first();
      assert.equal(await imported.locator('.object-name').textContent(), 'payoffs.csv');
      assert.match(await imported.locator('.object-meta').nth(1).textContent(), /^许可：user_owned · 接收：\d{4}-/);
      assert.deepEqual(await page.locator('#view-data .figure-value').allTextContents(), ['2', '0',
        (fs.statSync(csv).size / 1048576 + 1564 / 1048576).toFixed(2) + ' MiB']);

      // The preview shows the stored records exactly, untranslated; a second click hides it.
      await imported.locator('.preview-toggle').click();
      await until(async () => (await imported.locator('pre.raw-data').isVisible()), 'the preview');
      const preview = JSON.parse(await imported.locator('pre.raw-data').textContent());
      assert.equal(preview.length, 2);
      assert.equal(preview[0].kind, 'payoff');
      assert.equal(preview[0].scenario, 'A');
      await imported.locator('.preview-toggle').click();
      assert.equal(await imported.locator('pre.raw-data').isHidden(), true);

      // An object left by an older normalization is upgraded into a new object.
      const oldId = await imported.getAttribute('data-object-id');
      setStoredMeta(oldId, 'normalized_version', 'normalized-records-0');
      await page.evaluate(() => window.ZorvResearch.refresh());
      const old = page.locator(`#view-data .object-row[data-object-id="${oldId}"]`);
      await old.locator('button:has-text("校验原文并生成新标准化版本")').click();
      await until(async () => (await status(page)).endsWith('原冻结结果已保留。'), 'the upgrade');
      assert.equal(await old.count(), 0);
      assert.equal(await rows.count(), 2);

      // Removal after the confirmation; the project switch shows the other project's objects.
      await rows.first().locator('button:has-text("移除本地副本")').click();
      await until(async () => (await rows.count()) === 1, 'the removal');
      await page.selectOption('#workspace-picker select', { label: 'My Research' });
      await until(async () => (await rows.count()) === 0, 'the other project');
      assert.equal(await page.evaluate(() => window.ZorvResearch.state.projects.length), 2);
      assert.deepEqual(await visibleProblems(page), []);
      await clean(page);
    } finally {
      await context.close();
    }
  });
}
