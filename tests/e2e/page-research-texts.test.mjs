// Texts that come from the user or the back end, against a scripted research
// command: shown exactly as they are in both languages (names that equal a
// dictionary entry, errors that match a pattern rule), and markup in them
// never becomes elements.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './page-fixture.mjs';
import { ResearchModel, objectRecord, taskRecord } from './research-model.mjs';
import { status, signedIn, clean } from './research-steps.mjs';

// Texts of every element that `selector` matches, in document order.
const texts = (page, selector) => page.locator(selector).evaluateAll((nodes) => nodes.map((n) => n.textContent));

// Opens the tasks view and every collapsed block in it, the nested ones too.
async function openTasks(page) {
  await page.click('[data-workview=tasks]');
  for (;;) {
    const closed = page.locator('#view-tasks details:not([open]) > summary');
    if ((await closed.count()) === 0) return;
    await closed.first().click();
  }
}

test('user and back-end texts named after dictionary entries are shown as named in both languages', async () => {
  const failed = '导入失败：boom';
  const model = new ResearchModel();
  model.state.projects = [{ id: 'p-1', name: 'Save' }, { id: 'p-2', name: '退出' }];
  model.state.objects = [objectRecord('View', { provider: failed }), objectRecord('退出')];
  model.state.tasks = [
    taskRecord('history', 'completed', { result: { quality_events: ['View'], results: [{ market_id: '退出', Save: 'Save' }] } }),
    taskRecord('history', 'failed', { error: failed }),
  ];
  model.state.sources = [{ id: 'poly', config: { source_id: 'poly', profile_name: 'Save' }, health: { status: 'failed', at: '退出', error: failed } }];
  Object.assign(model.registry.modules.find((m) => m.id === 'history'), { en: '退出', zh: 'Save', inputs: 'View', version: '保存' });
  const { f, page } = await signedIn(model, 'texts@example.org');
  try {
    // selector -> texts; the module's names are the registry's own for each language.
    const shown = (en) => ({
      '#workspace-picker option': ['Save', '退出'],
      '#view-data .object-name': ['View', '退出'],
      '#view-modules .module-card:nth-child(8) h3': [en ? '退出' : 'Save'],
      '#view-modules .module-card:nth-child(8) .panel-text': ['View'],
      '#view-modules .module-card:nth-child(8) .version': ['保存'],
      '#experiment-panel h3': [en ? '退出' : 'Save'],
      '#view-tasks .task-card h3': en ? ['退出', '退出'] : ['Save', 'Save'],
      '#view-tasks .quality-events li': ['View'],
      '#view-tasks .result-table th': [en ? 'Market' : '市场', 'Save'],
      '#view-tasks .result-table td': ['退出', 'Save'],
      '#view-tasks .task-card > .caution': [failed],
      '#view-sources .profile-form > label:first-child option': ['Save'],
      '#view-sources .health-line': [(en ? 'Last attempt: ' : '上次请求：') + '退出 · ' + failed],
    });
    for (const en of [false, true]) {
      if (en) await page.click('#app .language-toggle');
      await openTasks(page);
      for (const [selector, expected] of Object.entries(shown(en))) {
        assert.deepEqual(await texts(page, selector), expected, selector);
      }
      const meta = await page.locator('#view-data .object-row .object-meta').first().textContent();
      assert.ok(meta.startsWith(failed + ' · user_import · file · 3 '), meta);
      // A failure from the back end passes through the status line unchanged.
      model.answers.export = () => Promise.reject(failed);
      await page.click('[data-view=reports]');
      await page.locator('#view-reports .report-card[data-format=md] button').click();
      await until(async () => (await status(page)) === failed, 'the failed export');
    }
    await clean(f);
  } finally {
    await f.close();
  }
});

test('markup in a project name, an object name or a result value is shown as text and creates no element', async () => {
  const markup = '<img src=x id=injected>';
  const model = new ResearchModel();
  model.state.projects = [{ id: 'p-1', name: markup }];
  model.state.objects = [objectRecord(markup)];
  model.state.tasks = [taskRecord('history', 'completed', { result: { quality_events: [], results: [{ market_id: markup }] } })];
  const { f, page } = await signedIn(model, 'markup@example.org');
  try {
    await openTasks(page);
    assert.deepEqual(await texts(page, '#workspace-picker option'), [markup]);
    assert.deepEqual(await texts(page, '#view-data .object-name'), [markup]);
    assert.deepEqual(await texts(page, '#view-tasks .result-table td'), [markup]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#injected, img[src=x]').length), 0);
    await clean(f);
  } finally {
    await f.close();
  }
});
