// The page shell: start-up state, the translation layer and the language
// switch, and preview mode without the desktop bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, text, IDENTITY_BASE } from './page-fixture.mjs';

// Every visible text node of the document, in order, whitespace included.
function allTexts(page) {
  return page.evaluate(() => {
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n.nodeValue);
    for (const el of document.querySelectorAll('[placeholder], [aria-label]')) {
      out.push('placeholder=' + el.getAttribute('placeholder'), 'aria-label=' + el.getAttribute('aria-label'));
    }
    return out;
  });
}

test('a fresh start shows the sign-in screen in Chinese with the default identity base', async () => {
  const f = await startPage();
  try {
    const { page } = f;
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
    assert.equal(await page.title(), 'Varnoke Research');
    assert.equal(await page.isVisible('#auth-screen'), true);
    assert.equal(await page.isHidden('#app'), true);
    assert.equal(await page.isVisible('#request-form'), true);
    assert.equal(await page.isHidden('#verify-form'), true);
    assert.equal(await page.isHidden('#password-form'), true);
    assert.equal(await page.inputValue('#api-url'), IDENTITY_BASE);
    assert.equal(await text(page, '.auth-title'), '欢迎使用 Varnoke');
    assert.equal(await text(page, '.auth-language'), 'English');
    assert.equal(await page.getAttribute('.auth-language', 'aria-label'), 'Switch to English');
    assert.equal(await page.locator('.language-toggle').count(), 2);
    assert.equal(await text(page, '#login-code-mode'), '邮箱验证码');
    assert.equal(await page.getAttribute('#login-code-mode', 'aria-pressed'), 'true');
    // Nothing inline anywhere in the document.
    const inline = await page.evaluate(() => ({
      scripts: [...document.scripts].filter((s) => !s.src).length,
      styles: document.querySelectorAll('style, [style]').length,
      handlers: [...document.querySelectorAll('*')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
    }));
    assert.deepEqual(inline, { scripts: 0, styles: 0, handlers: 0 });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('English switches every static text and back restores them exactly; the choice survives a restart', async () => {
  const f = await startPage();
  try {
    let page = f.page;
    const before = await allTexts(page);
    await page.click('.auth-language');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    const english = {
      '.auth-title': 'Welcome to Varnoke',
      '#request-button span:first-child': 'Send code',
      '.connection-settings summary': 'Connection settings',
      '.auth-language': '中文',
      '#breadcrumb': 'Research overview',
      '#logout': 'Sign in',
      '.story-title em': 'Understand the evidence.',
      '#market-empty': 'No matching markets.',
    };
    for (const [selector, expected] of Object.entries(english)) assert.equal(await text(page, selector), expected, selector);
    assert.equal(await page.getAttribute('#code', 'placeholder'), 'Enter the six-digit code');
    assert.equal(await page.getAttribute('#market-search', 'placeholder'), 'Search market or identifier');
    assert.equal(await page.getAttribute('.auth-language', 'aria-label'), '切换到中文');
    // Texts without a pair stay as written.
    assert.equal(await page.getAttribute('.auth-story', 'aria-label'), 'Varnoke Research 简介');
    assert.equal(await text(page, '.card-kicker span:first-child'), 'WELCOME BACK');

    // A Chinese message written by a script is shown in English, also one
    // that embeds a value; the captured part is not translated.
    await page.evaluate(() => { document.getElementById('auth-message').textContent = '已退出登录。'; });
    await page.waitForFunction(() => document.getElementById('auth-message').textContent === 'Signed out.');
    await page.evaluate(() => { document.getElementById('auth-message').textContent = '导入失败：文件不能超过 10 MB。'; });
    await page.waitForFunction(() => document.getElementById('auth-message').textContent === 'Import failed: 文件不能超过 10 MB。');
    await page.evaluate(() => { document.getElementById('auth-message').textContent = '服务请求失败（500）。'; });
    await page.waitForFunction(() => document.getElementById('auth-message').textContent === 'Service request failed (500).');
    // Raw data is never translated.
    await page.evaluate(() => {
      const pre = document.createElement('pre');
      pre.id = 'raw-probe';
      pre.textContent = '退出';
      document.getElementById('view-overview').appendChild(pre);
    });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await text(page, '#raw-probe'), '退出');
    await page.evaluate(() => { document.getElementById('raw-probe').remove(); document.getElementById('auth-message').textContent = ''; });

    await page.click('.auth-language');
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
    assert.deepEqual(await allTexts(page), before);
    // Translating twice changes nothing.
    await page.evaluate(() => window.ZorvI18n.set('zh'));
    assert.deepEqual(await allTexts(page), before);

    await page.click('.auth-language');
    page = await f.restart();
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await text(page, '.auth-title'), 'Welcome to Varnoke');
    assert.equal(await page.evaluate(() => window.ZorvI18n.locale), 'en');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('an unknown stored language starts in Chinese', async () => {
  const f = await startPage({ storage: { 'varnoke-language': 'fr' } });
  try {
    assert.equal(await f.page.getAttribute('html', 'lang'), 'zh-CN');
    assert.equal(await text(f.page, '.auth-title'), '欢迎使用 Varnoke');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('preview mode: no bridge, remembering disabled, the research check asks the service', async () => {
  const f = await startPage();
  try {
    const { page, identity } = f;
    assert.equal(await page.evaluate(() => 'varnoke' in window), false);
    await page.click('#login-password-mode');
    assert.equal(await page.isDisabled('#remember-password'), true);
    assert.equal(await text(page, '#login-vault-notice'), '请使用桌面客户端的系统安全存储来记住密码。');
    assert.equal(await page.evaluate(() => localStorage.getItem('varnoke-login-method')), 'password');
    await page.click('#login-code-mode');
    // A plain-HTTP loopback address is accepted without a back-end policy.
    await page.click('.connection-settings summary');
    await page.fill('#api-url', 'http://127.0.0.1:9/');
    await page.click('#save-api');
    assert.equal(await text(page, '#auth-message'), '服务地址已保存，请重新获取验证码。');
    assert.equal(await page.inputValue('#api-url'), 'http://127.0.0.1:9');
    await page.fill('#api-url', IDENTITY_BASE);
    await page.click('#save-api');
    await page.fill('#email', 'preview@example.org');
    await page.click('#request-button');
    await page.waitForSelector('#verify-form:not([hidden])');
    await page.fill('#code', identity.code);
    await page.click('#verify-button');
    await page.waitForSelector('#app:not([hidden])');
    await page.evaluate(() => window.ZorvAuth.requireResearch());
    const me = identity.requests('/api/auth/me');
    assert.equal(me.length, 1);
    assert.equal(identity.tokens.get(me[0].auth), 'preview@example.org');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
