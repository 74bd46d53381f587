// Timing of page reloads in Debian's Chromium, shared by the page benchmarks.

// Times `runs` reloads of the shown screens. Per run, from the reload's start:
// `script` until the script's work is done (the rebuild and the translation
// walk after it), then `layout` for the style and layout it causes and
// `frame` until the next frame is drawn (`drawn` in all); with a bridge that
// logs its calls (reload_bench.mjs), `away` waiting for the "state" answer
// and `parse` parsing it, both within `script`.
export async function timeReloads(page, runs) {
  return page.evaluate(async (n) => {
    const times = [];
    for (let i = 0; i < n; i += 1) {
      window.__bridgeLog = [];
      const start = performance.now();
      await window.ZorvResearch.refresh();
      // The translation walk runs in the microtasks that follow the rebuild.
      await Promise.resolve();
      await Promise.resolve();
      const script = performance.now();
      void document.body.offsetHeight;
      const layout = performance.now();
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const drawn = performance.now();
      const { away, parse } = window.__benchWaits ? window.__benchWaits(['state']) : { away: 0, parse: 0 };
      times.push({ script: script - start, layout: layout - script, frame: drawn - layout, drawn: drawn - start, away, parse });
    }
    return { times, nodes: document.getElementsByTagName('*').length };
  }, runs);
}
