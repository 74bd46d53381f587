// Steps shared by the browser tests of the research screens.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startPage, signInWithCode } from './page-fixture.mjs';

// The file is one function expression; Playwright sends the function's own source.
const GLYPH_CHECK = new Function('return (' + fs.readFileSync(new URL('../support/glyph-check.js', import.meta.url), 'utf8') + '\n)')();

// Waits until the workspace snapshot is on screen after a sign-in.
export async function researchReady(page) {
  await page.waitForFunction(() => window.ZorvResearch.state !== null);
}

// The status line's text.
export function status(page) {
  return page.locator('#research-status').evaluate((n) => n.textContent);
}

// Visible texts and labels that name a platform (the page is platform-neutral).
export function visibleProblems(page) {
  return page.evaluate(() => {
    const platform = /\b(Windows|Linux|macOS|Debian|Ubuntu|WebView2?|WebKit|GTK|x64|x86_64)\b/i;
    const found = [];
    if (platform.test(document.body.innerText)) {
      found.push(...document.body.innerText.split('\n').filter((line) => platform.test(line)));
    }
    for (const node of document.querySelectorAll('[title], [placeholder], [aria-label]')) {
      for (const name of ['title', 'placeholder', 'aria-label']) {
        const value = node.getAttribute(name);
        if (value && platform.test(value)) found.push(name + '=' + value);
      }
    }
    return found;
  });
}

// Whether the Chinese characters of `selector`'s text are drawn as real
// glyphs (tests/support/glyph-check.js): {chars, boxes, distinct}.
export function glyphCheck(page, selector) {
  return page.locator(selector).evaluate(GLYPH_CHECK);
}

// Dialog answers of the page (confirm, prompt), set per step.
export function dialogs(page) {
  const script = { accept: true, prompt: '', seen: [] };
  page.on('dialog', (dialog) => {
    script.seen.push(dialog.message());
    if (script.accept) dialog.accept(dialog.type() === 'prompt' ? script.prompt : undefined);
    else dialog.dismiss();
  });
  return script;
}

// A page signed in against a scripted research command (research-model.mjs),
// with the workspace snapshot on screen.
export async function signedIn(model, email, options = {}) {
  const f = await startPage({ research: model, ...options });
  const script = dialogs(f.page);
  await signInWithCode(f.page, email);
  await researchReady(f.page);
  return { f, page: f.page, script };
}

// No policy violation, console or page error, nor visible text naming a platform.
export async function clean(f) {
  assert.deepEqual(f.problems, []);
  assert.deepEqual(await visibleProblems(f.page), []);
}
