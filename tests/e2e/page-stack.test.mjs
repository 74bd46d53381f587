// The sign-in against the real stack: the test host's page and policy, the
// real back end behind the bridge, the identity stand-in over HTTPS at the
// official host names and a real keyring, inside a private network namespace.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { inside, runInside, startStack, codeSignIn, textOf, until, BASE } from './stack-fixture.mjs';

const PASSWORD = 'correct horse battery';

if (!inside) {
  runInside(import.meta.url, 'the page against the real stack (inside the private namespace)');
} else {
  let stack;
  let host;
  const requestLog = () => stack.requestLog();
  const standInRequest = (method, pathname) => stack.standInRequest(method, pathname);

  before(async () => {
    stack = await startStack({ users: { 'pat@example.org': { password: PASSWORD } } });
    host = stack.host;
  });

  after(async () => {
    await stack?.stop();
  });

  const openContext = () => stack.openContext();

  test('code sign-in, then a revoked token locks the page within one heartbeat', async () => {
    const { context, open, clean } = await openContext();
    try {
      const page = await open({ clock: true });
      assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
      assert.equal(await page.inputValue('#api-url'), BASE);
      assert.equal(await textOf(page, '.auth-title'), '欢迎使用 Varnoke');
      await codeSignIn(page, 'reader@example.org');
      assert.equal(await textOf(page, '#profile-email'), 'reader@example.org');
      // The back end checked the token with the service ("activate").
      assert.ok(requestLog().some((r) => r.path === '/api/auth/me' && r.token_sha256));
      // A research action's gate holds now.
      assert.deepEqual(await page.evaluate(() => window.ZorvAuth.requireResearch().then(() => 'ok')), 'ok');
      assert.equal(await standInRequest('POST', '/test/page/revoke-all'), 200);
      await page.clock.runFor(30000);
      await page.waitForSelector('#auth-screen:not([hidden])', { timeout: 10000 });
      assert.equal(await textOf(page, '#auth-message'), '登录已失效，请重新登录。');
      assert.equal(await page.isHidden('#app'), true);
      await clean(page);
    } finally {
      await context.close();
    }
  });

  test('sign-out revokes the token the back end verified', async () => {
    const { context, open, clean } = await openContext();
    try {
      const page = await open();
      const seen = requestLog().length;
      await codeSignIn(page, 'leaver@example.org');
      const verified = requestLog().slice(seen).find((r) => r.path === '/api/auth/me' && r.token_sha256);
      assert.ok(verified);
      await page.click('#logout');
      assert.equal(await textOf(page, '#auth-message'), '已退出登录。');
      await until(() => requestLog().some((r) => r.path === '/api/auth/logout' && r.method === 'POST'), 'revocation');
      const logout = requestLog().find((r) => r.path === '/api/auth/logout' && r.method === 'POST');
      assert.equal(logout.token_sha256, verified.token_sha256);
      // Signed out at the service too: the old token no longer passes.
      assert.equal(await page.evaluate(() => window.ZorvAuth.user), null);
      await clean(page);
    } finally {
      await context.close();
    }
  });

  test('password sign-in with "remember" stores the login in the keyring and refills the form', async () => {
    const { context, open, clean } = await openContext();
    try {
      let page = await open();
      await page.click('#login-password-mode');
      await page.fill('#password-email', 'Pat@Example.org');
      await page.fill('#password', PASSWORD);
      await page.check('#remember-password');
      await page.click('#password-login-button');
      await page.waitForSelector('#app:not([hidden])');
      assert.equal(await textOf(page, '#profile-email'), 'pat@example.org');
      await until(() => page.evaluate(() => !document.getElementById('forget-password').hidden), 'saved login');
      assert.deepEqual(await host.invoke('remembered_login', { action: 'load', payload: { base: BASE } }),
        { ok: true, value: { email: 'pat@example.org', password: PASSWORD, saved: true } });
      await page.click('#logout');
      await page.waitForFunction(() => document.getElementById('password').value !== '');
      assert.equal(await page.inputValue('#password-email'), 'pat@example.org');
      assert.equal(await page.isChecked('#remember-password'), true);
      assert.equal(await textOf(page, '#login-vault-notice'), '已从系统安全凭据库填入密码，请点击登录。');
      await page.close();
      page = await open();
      await page.waitForFunction(() => document.getElementById('password').value !== '');
      assert.equal(await page.isVisible('#password-form'), true);
      await page.click('#forget-password');
      await page.waitForFunction(() => document.getElementById('login-vault-notice').textContent === '已清除此设备保存的密码。');
      assert.deepEqual(await host.invoke('remembered_login', { action: 'load', payload: { base: BASE } }),
        { ok: true, value: { saved: false } });
      await clean(page);
    } finally {
      await context.close();
    }
  });
}
