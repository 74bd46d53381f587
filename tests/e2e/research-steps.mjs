// Steps shared by the browser tests of the research screens.

// Waits until the workspace snapshot is on screen after a sign-in.
export async function researchReady(page) {
  await page.waitForFunction(() => window.ZorvResearch.state !== null ||
    /action_unavailable/.test(document.getElementById('research-status').textContent));
  // Until the registry is served, the snapshot is loaded by hand.
  if (await page.evaluate(() => window.ZorvResearch.state === null)) {
    await page.evaluate(() => window.ZorvResearch.refresh());
  }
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
// glyphs: each is rendered in the element's own font and compared with the
// rendering of a code point no font has (the empty box) and with the others.
export function glyphCheck(page, selector) {
  return page.locator(selector).evaluate((node) => {
    const style = getComputedStyle(node);
    const canvas = document.createElement('canvas');
    canvas.width = 96;
    canvas.height = 96;
    const g = canvas.getContext('2d');
    const draw = (ch) => {
      g.clearRect(0, 0, 96, 96);
      g.font = '64px ' + style.fontFamily;
      g.fillStyle = '#000';
      g.fillText(ch, 8, 72);
      return Array.from(g.getImageData(0, 0, 96, 96).data).join(',');
    };
    const box = draw('\u{10FFFD}');
    const chars = [...new Set([...node.textContent].filter((c) => /\p{Script=Han}/u.test(c)))];
    const drawn = chars.map(draw);
    return {
      chars: chars.length,
      boxes: drawn.filter((d) => d === box).length,
      distinct: new Set(drawn).size,
    };
  });
}
