// A project switch against a scripted research command: while the chosen
// project's snapshot is on its way, no screen shows the previous project's
// figures, objects, experiment panel, tasks or result views (the tasks view
// never says "no tasks" of a project that has them); once it is drawn, or
// when the switch fails, every screen shows again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './page-fixture.mjs';
import { ResearchModel, objectRecord, taskRecord } from './research-model.mjs';
import { status, signedIn, clean } from './research-steps.mjs';

const READY = '本地资料库已就绪。只有主动请求时才会采集来源。';
const NO_TASKS = '请在研究专项中创建冻结实验。';
const PROJECT_BOUND = ['#view-data .figures', '#view-data .object-list', '#experiment-panel', '#view-tasks .task-list', '#view-reports .report-results'];

// selector -> its computed visibility, for every project-bound part.
const shown = (page) => page.evaluate((selectors) => Object.fromEntries(
  selectors.map((s) => [s, getComputedStyle(document.querySelector(s)).visibility])), PROJECT_BOUND);
const all = (visibility) => Object.fromEntries(PROJECT_BOUND.map((s) => [s, visibility]));

test('while a switch is on its way the previous project\'s parts are hidden; they show again once drawn or failed', async () => {
  const model = new ResearchModel();
  const projects = [{ created_at: '2026-12-02T00:00:00+00:00', id: 'p-2', name: 'Empty' }, ...model.state.projects];
  const result = { module: 'history', quality_events: [], results: [{ size: '1' }] };
  const snapshots = {
    'p-1': { ...model.state, projects, active_project: 'p-1', objects: [objectRecord('book.json')],
      tasks: [taskRecord('history', 'completed', { result }), taskRecord('history', 'prepared')] },
    'p-2': { ...model.state, projects, active_project: 'p-2', objects: [], tasks: [] },
  };
  model.state = snapshots['p-2'];
  const { f, page } = await signedIn(model, 'switch@example.org');
  try {
    await page.click('[data-workview=tasks]');
    assert.equal(await page.locator('#view-tasks .empty').textContent(), NO_TASKS);
    assert.deepEqual(await shown(page), all('visible'));

    // Both answers of the switch wait for the test.
    const held = [];
    const hold = (answer) => new Promise((resolve) => held.push(() => resolve(answer())));
    model.answers.project_activate = ({ id }) => hold(() => {
      model.state = snapshots[id];
      return structuredClone(model.state);
    });
    model.answers.state = () => hold(() => structuredClone(model.state));
    await page.selectOption('#workspace-picker select', 'p-1');
    await until(() => held.length === 1, 'the activation');
    assert.deepEqual(await shown(page), all('hidden'));
    assert.equal(await page.locator('#view-tasks .empty').isVisible(), false);
    assert.equal(await page.locator('#view-tasks .view-title').isVisible(), true);
    assert.equal(await status(page), '正在处理…');
    held[0]();
    await until(() => held.length === 2, 'the reload');
    assert.deepEqual(await shown(page), all('hidden'));
    held[1]();
    await until(async () => (await status(page)) === READY, 'the chosen project');
    assert.equal(await page.locator('#view-tasks .task-card').count(), 2);
    assert.equal(await page.locator('#view-tasks .task-card').first().isVisible(), true);
    assert.deepEqual(await shown(page), all('visible'));

    // A switch the back end refuses: the shown project's parts come back with the failure.
    model.answers.project_activate = () => Promise.reject('unknown_project');
    await page.selectOption('#workspace-picker select', 'p-2');
    await until(async () => (await status(page)) === 'unknown_project', 'the refused switch');
    assert.deepEqual(await shown(page), all('visible'));
    assert.equal(await page.locator('#view-tasks .task-card').count(), 2);
    assert.deepEqual(model.callsOf('project_activate'), [{ id: 'p-1' }, { id: 'p-2' }]);
    await clean(f);
  } finally {
    await f.close();
  }
});
