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
    await stack.freshHost();
    const { context, open, clean } = await stack.openContext();
    try {
      const page = await open();
      page.on('dialog', (dialog) => dialog.accept());
      // The sign-in screen's Chinese is drawn with real glyphs, not empty boxes.
      assert.deepEqual(await glyphCheck(page, '.auth-title'), { chars: 4, boxes: 0, distinct: 4 });
      assert.deepEqual(await glyphCheck(page, '.story-title'), { chars: 11, boxes: 0, distinct: 11 });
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
      // The activation's snapshot, which the reload fetches again, stays behind.
      const activation = page.waitForResponse((r) => r.url().endsWith('/invoke') &&
        r.request().postDataJSON().args.action === 'project_activate');
      await page.selectOption('#workspace-picker select', { label: 'My Research' });
      assert.deepEqual(await (await activation).json(), { ok: true });
      await until(async () => (await rows.count()) === 0, 'the other project');
      assert.equal(await page.evaluate(() => window.ZorvResearch.state.projects.length), 2);
      assert.deepEqual(await visibleProblems(page), []);
      await clean(page);
    } finally {
      await context.close();
    }
  });

  const freshDataCenter = (email) => stack.freshSession(email);

  const importButton = '#view-data button:has-text("导入 JSON / JSONL / CSV / Parquet / ZIP")';

  test('the parameter reader refuses numbers that would lose precision before anything is sent', async () => {
    const { context, page, clean } = await freshDataCenter('params@example.org');
    try {
      const file = path.join(work, 'one.jsonl');
      fs.writeFileSync(file, '{"kind":"payoff","scenario":"A","payouts":["1","0"]}\n');
      // Queued once: only an import that reaches the back end consumes it.
      await stack.queueDialog({ open: file });
      await page.click('#view-data details summary');
      const mapping = page.locator('#view-data .import-form textarea').nth(0);
      const constants = page.locator('#view-data .import-form textarea').nth(1);
      const decimals = '小数和大整数请使用带引号的字符串，避免参数精度损失。';
      const refused = [
        ['{"size": 100.5}', decimals],
        ['{"n": 9007199254740993}', decimals],
        ['{"n": -9007199254740992}', decimals],
        ['{"x": 1e3}', decimals],
        ['[1, 2.0]', decimals],
        ['{"size": ', 'JSON 参数格式不正确。'],
      ];
      for (const [value, message] of refused) {
        await constants.fill(value);
        await page.click(importButton);
        await until(async () => (await status(page)) === message, value);
      }
      await page.click('#app .language-toggle');
      await until(async () => (await status(page)) === 'Invalid JSON parameters.', 'the English refusal');
      await constants.fill('{"size": 100.5}');
      await page.click('#view-data button:has-text("Import JSON / JSONL / CSV / Parquet / ZIP")');
      await until(async () => (await status(page)) === 'Use quoted decimal strings; numeric literals must be safe integers.', 'English');
      await page.click('#app .language-toggle');
      // Strings (with escapes and number-like text), safe integers and an empty area pass.
      await mapping.fill('');
      await constants.fill('{"size": "100.5", "note": "a \\" 2.5e3", "n": 9007199254740991, "m": -7}');
      await page.click(importButton);
      await until(async () => (await page.locator('#view-data .object-row').count()) === 1, 'the import');
      assert.equal(await page.locator('#view-data .object-name').textContent(), 'one.jsonl');
      const meta = await page.evaluate(() => window.ZorvResearch.state.objects[0].meta);
      assert.deepEqual(meta.constants, { size: '100.5', note: 'a " 2.5e3', n: 9007199254740991, m: -7 });
      assert.deepEqual(meta.mapping, {});
      await clean(page);
    } finally {
      await context.close();
    }
  });

  test('a language change keeps typed values; texts, status line and breadcrumb follow it; Chinese is drawn', async () => {
    const { context, page, clean } = await freshDataCenter('language@example.org');
    try {
      assert.deepEqual(await glyphCheck(page, '#view-data .view-title'), { chars: 5, boxes: 0, distinct: 5 });
      await page.click('#view-data button:has-text("加载明确标记的合成示例")');
      await until(async () => (await status(page)).startsWith('已加载合成示例'), 'the example');
      await page.click('#view-data details summary');
      await page.selectOption('#view-data .import-form select >> nth=0', 'marketlens_compact');
      assert.equal(await page.inputValue('#view-data .import-form input >> nth=0'), 'poly');
      assert.equal(await page.inputValue('#view-data .import-form input >> nth=1'), 'Marketlens');
      assert.deepEqual(JSON.parse(await page.inputValue('#view-data .import-form textarea >> nth=1')),
        { market_id: '', outcome: 'YES', unit: 'outcome_token' });
      // Choosing "normalized" again changes nothing else.
      await page.selectOption('#view-data .import-form select >> nth=0', 'normalized');
      assert.equal(await page.inputValue('#view-data .import-form input >> nth=0'), 'poly');
      await page.fill('#view-data .import-form input >> nth=0', 'my_venue');
      await page.fill('#view-data .import-form textarea >> nth=0', '{"price": "mid"}');
      await page.check('#view-data .import-form input[type=checkbox]');
      await page.fill('#project-form input', 'half-typed');

      await page.click('#app .language-toggle');
      assert.equal(await textOf(page, '#view-data .view-title'), 'Your evidence library');
      assert.equal(await textOf(page, '#breadcrumb'), 'Data center');
      assert.equal(await status(page), 'SYNTHETIC EXAMPLE loaded. These are illustrative records, not market observations.');
      assert.ok((await page.locator('#view-data .caution').allTextContents()).includes('SYNTHETIC DATA — NOT MARKET EVIDENCE'));
      assert.equal(await page.isVisible('#view-data .import-form'), true);
      assert.equal(await page.inputValue('#view-data .import-form select >> nth=0'), 'normalized');
      assert.equal(await page.inputValue('#view-data .import-form input >> nth=0'), 'my_venue');
      assert.equal(await page.inputValue('#view-data .import-form textarea >> nth=0'), '{"price": "mid"}');
      assert.equal(await page.isChecked('#view-data .import-form input[type=checkbox]'), true);
      assert.equal(await page.inputValue('#project-form input'), 'half-typed');
      assert.equal(await page.getAttribute('#project-form input', 'placeholder'), 'New project name');
      const nav = await page.locator('#app .nav .nav-item .nav-text').allTextContents();
      assert.deepEqual(nav, ['Research overview', 'Market library', 'Data sources', 'Data center', 'Research modules',
        'Experiments & tasks', 'Reports & evidence', 'Settings']);
      for (const name of ['data', 'modules', 'tasks', 'settings']) {
        await page.click(`[data-workview=${name}]`);
        assert.deepEqual(await visibleProblems(page), [], name);
      }
      assert.match(await textOf(page, '#view-settings .version-line'), /^research-kernel-0\.5\.0 · Desktop client \/ v0\.6\.0$/);
      await page.click('#app .language-toggle');
      assert.equal(await textOf(page, '#view-settings .view-title'), '本地、明确、可控');
      assert.deepEqual(await glyphCheck(page, '#view-settings .view-title'), { chars: 6, boxes: 0, distinct: 6 });
      await page.click('[data-workview=data]');
      assert.equal(await page.inputValue('#view-data .import-form input >> nth=0'), 'my_venue');
      // The static views' buttons close the research views.
      await page.click('[data-view=markets]');
      assert.equal(await page.isHidden('#view-data'), true);
      assert.equal(await page.locator('#app .nav .active').getAttribute('data-view'), 'markets');
      assert.equal(await textOf(page, '#breadcrumb'), '市场档案');
      await clean(page);
    } finally {
      await context.close();
    }
  });

  test('the import form keeps what was set in it and whether it is open across rebuilds, until a project switch or a sign-out', async () => {
    const { context, page, clean } = await freshDataCenter('settings@example.org');
    try {
      // The payload of every import the page sends.
      const sent = [];
      page.on('request', (request) => {
        if (new URL(request.url()).pathname !== '/invoke') return;
        const args = request.postDataJSON().args;
        if (args && args.action === 'import') sent.push(args.payload);
      });
      const form = '#view-data .import-form';
      const panel = page.locator('#view-data details').first();
      // Whether the settings panel is open, then the values of its controls.
      const values = async () => [await panel.evaluate((d) => d.open),
        ...await page.locator(`${form} input, ${form} select, ${form} textarea`)
          .evaluateAll((nodes) => nodes.map((n) => (n.type === 'checkbox' ? n.checked : n.value)))];
      const initial = [false, 'normalized', 'user_import', 'user_file', 'unknown', '{}', '{}', false];
      const openForm = async () => {
        if (!(await panel.evaluate((d) => d.open))) await page.click('#view-data details summary');
      };
      // Runs `act` and waits until it has built the data center again.
      const rebuilt = async (act, what) => {
        await page.evaluate(() => { window.__shownForm = document.querySelector('#view-data .import-form'); });
        await act();
        await until(() => page.evaluate(() => document.querySelector('#view-data .import-form') !== window.__shownForm), what);
        await until(async () => (await status(page)) !== '正在处理…', what + ' to end');
      };
      const projects = (name) => page.selectOption('#workspace-picker select', { label: name });
      assert.deepEqual(await values(), initial);

      // A chooser dismissed (nothing queued): the open panel and the
      // profile's own values stay.
      await openForm();
      await page.selectOption(`${form} select >> nth=0`, 'marketlens_compact');
      const compact = await page.inputValue(`${form} textarea >> nth=1`);
      await rebuilt(() => page.click(importButton), 'the dismissed chooser');
      assert.deepEqual(await values(), [true, 'marketlens_compact', 'poly', 'Marketlens', 'unknown', '{}', compact, false]);

      // Texts as typed (a provider that the translation table knows, JSON with
      // its own layout) stay across a dismissed chooser and two imports.
      await page.selectOption(`${form} select >> nth=0`, 'normalized');
      await page.fill(`${form} input >> nth=0`, 'desk_feed');
      await page.fill(`${form} input >> nth=1`, 'Save');
      await page.selectOption(`${form} select >> nth=1`, 'user_owned');
      await page.fill(`${form} textarea >> nth=0`, '{"kind": "k",\n  "scenario": "name"}');
      await page.fill(`${form} textarea >> nth=1`, '{"note": "kept", "n": 7}');
      await page.check(`${form} input[type=checkbox]`);
      const typed = await values();
      assert.deepEqual(typed, [true, 'normalized', 'desk_feed', 'Save', 'user_owned', '{"kind": "k",\n  "scenario": "name"}', '{"note": "kept", "n": 7}', true]);
      await rebuilt(() => page.click(importButton), 'the second dismissed chooser');
      assert.deepEqual(await values(), typed);
      const files = ['first.csv', 'second.csv'].map((name, i) => {
        const file = path.join(work, name);
        fs.writeFileSync(file, `k,name,p\npayoff,A${i},1\npayoff,B${i},0\n`);
        return file;
      });
      for (const [i, file] of files.entries()) {
        await stack.queueDialog({ open: file });
        await rebuilt(() => page.click(importButton), 'import ' + file);
        assert.equal(await page.locator('#view-data .object-row').count(), i + 1);
        assert.deepEqual(await values(), typed);
      }
      const expected = { profile: 'normalized', venue: 'desk_feed', provider: 'Save', license: 'user_owned',
        mapping: { kind: 'k', scenario: 'name' }, constants: { note: 'kept', n: 7 }, sensitive: true, locale: 'zh' };
      assert.equal(sent.length, 4);
      assert.deepEqual(sent.slice(1), [expected, expected, expected]);
      const metas = await page.evaluate(() => window.ZorvResearch.state.objects.map((o) => o.meta));
      for (const meta of metas) {
        assert.deepEqual([meta.venue, meta.provider, meta.license, meta.mapping, meta.constants, meta.sensitive],
          ['desk_feed', 'Save', 'user_owned', expected.mapping, expected.constants, true]);
      }
      // A panel closed again stays closed, its values kept.
      await page.click('#view-data details summary');
      await rebuilt(() => page.click(importButton), 'the dismissed chooser of the closed panel');
      assert.deepEqual(await values(), [false, ...typed.slice(1)]);

      // A project switch forgets them, a new project (made active) included,
      // and switching back does not bring them back.
      await openForm();
      await page.fill('#project-form input', 'Beta');
      await rebuilt(() => page.click('#project-form button[type=submit]'), 'the new project');
      assert.deepEqual(await values(), initial);
      await openForm();
      await page.fill(`${form} input >> nth=0`, 'beta_feed');
      await rebuilt(() => projects('My Research'), 'the switch back');
      assert.deepEqual(await values(), initial);
      await rebuilt(() => projects('Beta'), 'the switch to Beta');
      assert.deepEqual(await values(), initial);

      // A sign-out forgets them.
      await openForm();
      await page.fill(`${form} textarea >> nth=0`, '{"kind": "k"}');
      await page.click('#logout');
      await page.waitForSelector('#auth-screen:not([hidden])');
      await codeSignIn(page, 'settings@example.org');
      await researchReady(page);
      await page.click('[data-workview=data]');
      assert.deepEqual(await values(), initial);
      await clean(page);
    } finally {
      await context.close();
    }
  });

  test('reloads are numbered: a slow older snapshot never overwrites a newer one', async () => {
    const { context, page, clean } = await freshDataCenter('reloads@example.org');
    try {
      let hold = true;
      let release;
      const released = new Promise((resolve) => { release = resolve; });
      let fetched;
      const older = new Promise((resolve) => { fetched = resolve; });
      await page.route('**/invoke', async (route) => {
        const body = JSON.parse(route.request().postData() || '{}');
        if (!(hold && body.args && body.args.action === 'state')) return route.continue();
        hold = false;
        // The snapshot is taken now, before the example exists, and answered late.
        const response = await route.fetch();
        fetched();
        await released;
        await route.fulfill({ response });
      });
      await page.evaluate(() => { window.__older = window.ZorvResearch.refresh(); });
      await older;
      await page.click('#view-data button:has-text("加载明确标记的合成示例")');
      await until(async () => (await page.locator('#view-data .object-row').count()) === 1, 'the newer snapshot');
      release();
      await page.evaluate(() => window.__older);
      assert.equal(await page.locator('#view-data .object-row').count(), 1);
      assert.equal(await page.evaluate(() => window.ZorvResearch.state.objects.length), 1);
      assert.equal(await status(page), '已加载合成示例。这些是说明用记录，不是市场观察。');
      await clean(page);
    } finally {
      await context.close();
    }
  });

  test('a token revoked while an action is on its way locks the page and the action stores nothing', async () => {
    const { context, page, clean } = await freshDataCenter('revoked@example.org');
    try {
      let release;
      const released = new Promise((resolve) => { release = resolve; });
      let arrived;
      const reached = new Promise((resolve) => { arrived = resolve; });
      await page.route('**/invoke', async (route) => {
        const body = JSON.parse(route.request().postData() || '{}');
        if (!(body.args && body.args.action === 'load_example')) return route.continue();
        arrived();
        await released;
        await route.continue();
      });
      await page.click('#view-data button:has-text("加载明确标记的合成示例")');
      await reached;
      assert.equal(await status(page), '正在处理…');
      assert.equal(await stack.standInRequest('POST', '/test/page/revoke-all'), 200);
      release();
      await page.waitForSelector('#auth-screen:not([hidden])');
      assert.equal(await textOf(page, '#auth-message'), '登录已失效，请重新登录。');
      // Every research screen is emptied at once.
      for (const id of ['view-data', 'view-modules', 'view-tasks', 'view-settings', 'view-sources', 'view-reports', 'workspace-picker']) {
        assert.equal(await page.locator('#' + id).evaluate((n) => n.childElementCount), 0, id);
      }
      assert.equal(await page.evaluate(() => window.ZorvResearch.state), null);
      await page.unroute('**/invoke');
      await codeSignIn(page, 'revoked@example.org');
      await researchReady(page);
      assert.equal(await page.evaluate(() => window.ZorvResearch.state.objects.length), 0);
      await clean(page);
    } finally {
      await context.close();
    }
  });
}
