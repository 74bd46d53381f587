// Sign-in by e-mail code against the identity service, with the desktop
// bridge: address rules, wrong and right codes, superseded sign-ins, the
// heartbeat, sign-out with revocation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, signInWithCode, text, until, IDENTITY_BASE } from './page-fixture.mjs';

const SHAPE = '请输入 HTTPS 服务地址，或本地 HTTP 地址；不要包含路径。';
const UNTRUSTED = '此版本仅信任官方身份服务。';

test('identity-service address rules under the back end policy', async () => {
  const f = await startPage({ bridge: true, storage: { 'varnoke-api': 'http://127.0.0.1:7000' } });
  try {
    const { page } = f;
    // A stored address that is no longer trusted falls back to the default, silently.
    assert.equal(await page.inputValue('#api-url'), IDENTITY_BASE);
    assert.equal(await text(page, '#auth-message'), '');
    await page.click('.connection-settings summary');
    const cases = [
      ['http://id-a.varnoke.test:8080', SHAPE],
      ['https://id-a.varnoke.test:8080/api', SHAPE],
      ['https://user:pw@id-a.varnoke.test:8080', SHAPE],
      ['https://id-a.varnoke.test:8080/?next=1', SHAPE],
      ['https://id-a.varnoke.test:8080/#top', SHAPE],
      ['ftp://id-a.varnoke.test', SHAPE],
      ['http://127.0.0.1:7000', UNTRUSTED],
      ['https://id-a.varnoke.test:8443', UNTRUSTED],
      ['https://id.example.org', UNTRUSTED],
      ['  https://ID-B.varnoke.test/  ', 'ok:https://id-b.varnoke.test'],
      ['https://id-a.varnoke.test:443', 'ok:https://id-a.varnoke.test'],
      ['https://id-a.varnoke.test:8080/', 'ok:' + IDENTITY_BASE],
    ];
    for (const [input, expected] of cases) {
      const shown = await page.evaluate(() => window.ZorvAuth.base);
      await page.fill('#api-url', input);
      await page.click('#save-api');
      if (expected.startsWith('ok:')) {
        assert.equal(await text(page, '#auth-message'), '服务地址已保存，请重新获取验证码。', input);
        assert.equal(await page.inputValue('#api-url'), expected.slice(3), input);
        assert.equal(await page.evaluate(() => localStorage.getItem('varnoke-api')), expected.slice(3), input);
        assert.equal(await page.evaluate(() => window.ZorvAuth.base), expected.slice(3), input);
      } else {
        assert.equal(await text(page, '#auth-message'), expected, input);
        assert.equal(await page.evaluate(() => window.ZorvAuth.base), shown, input);
      }
    }
    // Text that is no URL fails with the platform's parser message and changes nothing.
    await page.fill('#api-url', 'not a url');
    await page.click('#save-api');
    assert.match(await text(page, '#auth-message'), /URL/);
    assert.equal(await page.evaluate(() => window.ZorvAuth.base), IDENTITY_BASE);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('code sign-in: wrong code, right code, and the frame with the signed-in e-mail', async () => {
  const f = await startPage({ bridge: true });
  try {
    const { page, identity, backEnd } = f;
    await page.fill('#email', '  Reader@Example.ORG ');
    await page.click('#request-button');
    await page.waitForSelector('#verify-form:not([hidden])');
    assert.equal(await text(page, '#auth-message'), '如果邮箱可接收邮件，验证码将发送至 reader@example.org。');
    assert.deepEqual(identity.requests('/api/auth/request-code')[0].body, { email: 'reader@example.org' });
    await page.fill('#code', '12345');
    await page.click('#verify-button');
    assert.equal(await text(page, '#auth-message'), '请输入 6 位数字验证码。');
    assert.equal(identity.requests('/api/auth/verify').length, 0);
    await page.fill('#code', '111111');
    await page.click('#verify-button');
    await page.waitForFunction(() => document.getElementById('auth-message').textContent === '验证码无效或已过期，请重新获取。');
    assert.equal(await page.isHidden('#app'), true);
    await page.fill('#code', identity.code);
    await page.click('#verify-button');
    await page.waitForSelector('#app:not([hidden])');
    assert.equal(await text(page, '#profile-email'), 'reader@example.org');
    assert.equal(await text(page, '#breadcrumb'), '研究概览');
    assert.equal(await text(page, '#logout'), '退出登录');
    const [activate] = backEnd.callsOf('identity_session', 'activate');
    assert.equal(activate.payload.base, IDENTITY_BASE);
    assert.equal(identity.tokens.get(activate.payload.token), 'reader@example.org');
    assert.equal(backEnd.session.token, activate.payload.token);
    // The start-up exchange: clear, then policy.
    assert.deepEqual(backEnd.calls.slice(0, 2).map((c) => c.action), ['clear', 'policy']);
    // Views open from the navigation and from data-go buttons.
    await page.click('[data-view=markets]');
    assert.equal(await text(page, '#breadcrumb'), '市场档案');
    assert.equal(await page.getAttribute('[data-view=markets]', 'aria-current'), 'page');
    assert.equal(await page.isHidden('#view-overview'), true);
    await page.click('#view-sources [data-go=markets], [data-view=overview]');
    await page.click('#view-overview [data-go=reports]');
    assert.equal(await text(page, '#breadcrumb'), '研究报告');
    assert.equal(await page.isVisible('#view-reports'), true);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('two quick submits of the code: the first answer is dropped and revoked, the second signs in', async () => {
  const f = await startPage({ bridge: true });
  try {
    const { page, identity, backEnd } = f;
    let releaseFirst;
    const firstHeld = new Promise((resolve) => { releaseFirst = resolve; });
    let verifies = 0;
    identity.hooks['/api/auth/verify'] = async () => {
      verifies += 1;
      if (verifies === 1) await firstHeld;
      return null;
    };
    await page.fill('#email', 'quick@example.org');
    await page.click('#request-button');
    await page.waitForSelector('#verify-form:not([hidden])');
    await page.fill('#code', identity.code);
    await page.evaluate(() => {
      const form = document.getElementById('verify-form');
      form.requestSubmit();
      form.requestSubmit();
    });
    await page.waitForSelector('#app:not([hidden])');
    releaseFirst();
    await until(() => identity.requests('/api/auth/logout').length === 1, 'revocation of the first token');
    const verifyAnswers = identity.log.filter((e) => e.path === '/api/auth/verify');
    assert.equal(verifyAnswers.length, 2);
    const activations = backEnd.callsOf('identity_session', 'activate');
    assert.equal(activations.length, 1);
    const [logout] = identity.requests('/api/auth/logout');
    assert.notEqual(logout.auth, activations[0].payload.token);
    assert.equal(identity.tokens.has(logout.auth), false);
    assert.equal(identity.tokens.has(activations[0].payload.token), true);
    assert.equal(backEnd.session.token, activations[0].payload.token);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a revoked token locks the page within one heartbeat', async () => {
  const f = await startPage({ bridge: true, clock: true });
  try {
    const { page, identity, backEnd } = f;
    await signInWithCode(page, 'beat@example.org');
    await page.clock.runFor(30000);
    await until(() => backEnd.callsOf('identity_session', 'verify').length === 1, 'first heartbeat');
    assert.equal(await page.isVisible('#app'), true);
    identity.revokeAll();
    await page.clock.runFor(30000);
    await page.waitForSelector('#auth-screen:not([hidden])');
    assert.equal(await page.isHidden('#app'), true);
    assert.equal(await text(page, '#auth-message'), '登录已失效，请重新登录。');
    assert.equal(await page.evaluate(() => window.ZorvAuth.user), null);
    assert.equal(await text(page, '#profile-email'), '本机工作空间');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('sign-out revokes the token at the service; a failed revocation is reported', async () => {
  const f = await startPage({ bridge: true });
  try {
    const { page, identity, backEnd } = f;
    await signInWithCode(page, 'out@example.org');
    const token = backEnd.session.token;
    await page.click('#logout');
    await page.waitForSelector('#auth-screen:not([hidden])');
    assert.equal(await text(page, '#auth-message'), '已退出登录。');
    assert.equal(await page.isVisible('#request-form'), true);
    assert.equal(await page.isHidden('#verify-form'), true);
    await until(() => identity.requests('/api/auth/logout').length === 1, 'revocation');
    assert.equal(identity.requests('/api/auth/logout')[0].auth, token);
    assert.equal(identity.tokens.has(token), false);
    assert.equal(backEnd.session, null);
    assert.equal(await text(page, '#logout'), '登录');

    identity.hooks['/api/auth/logout'] = async () => ({ status: 503, body: 'down' });
    await signInWithCode(page, 'out@example.org');
    await page.click('#logout');
    await page.waitForFunction(() => document.getElementById('auth-message').textContent === '本地已退出；服务端会话撤销失败，请检查网络。');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('service failures become the page messages; a refused activation locks and revokes', async () => {
  const f = await startPage({ bridge: true, clock: true });
  try {
    const { page, identity, backEnd } = f;
    const cases = [
      [{ status: 500, body: 'not json' }, '服务请求失败（500）。', 'Service request failed (500).'],
      [{ status: 429, body: { error: 'rate_limited' } }, '请求过于频繁，请稍后再试。', 'Too many requests. Please try again later.'],
      [{ status: 403, body: { error: 'origin_not_allowed' } }, '服务端尚未允许此客户端来源。', 'The server has not allowed this client origin.'],
      [{ status: 400, body: { error: 'something_new' } }, '服务请求失败（400）。', 'Service request failed (400).'],
      [{ abort: true }, '无法连接用户服务，请检查服务地址和网络。', 'Cannot connect to the identity service. Check the URL and network.'],
    ];
    for (const [answer, zh, en] of cases) {
      identity.hooks['/api/auth/request-code'] = async () => answer;
      await page.fill('#email', 'fail@example.org');
      await page.click('#request-button');
      await page.waitForFunction((want) => document.getElementById('auth-message').textContent === want, zh);
      await page.click('.auth-language');
      assert.equal(await text(page, '#auth-message'), en);
      await page.click('.auth-language');
      assert.equal(await page.isVisible('#request-form'), true);
    }
    // A request that does not answer within 15 s is aborted.
    let hold;
    identity.hooks['/api/auth/request-code'] = () => new Promise((resolve) => { hold = resolve; });
    await page.click('#request-button');
    await until(() => hold !== undefined, 'held request');
    await page.clock.runFor(15000);
    await page.waitForFunction(() => document.getElementById('auth-message').textContent === '连接超时，请检查用户服务地址。');
    hold({ status: 200, body: {} });
    delete identity.hooks['/api/auth/request-code'];

    // The back end refuses the activation: the page locks and the new token is revoked.
    const handle = backEnd.identitySession.bind(backEnd);
    backEnd.identitySession = (action, payload) => {
      if (action === 'activate') throw 'identity_verification_unavailable';
      return handle(action, payload);
    };
    await page.fill('#email', 'refused@example.org');
    await page.click('#request-button');
    await page.waitForSelector('#verify-form:not([hidden])');
    await page.fill('#code', identity.code);
    await page.click('#verify-button');
    await page.waitForFunction(() => document.getElementById('auth-message').textContent === '登录已失效，请重新登录。');
    assert.equal(await page.isHidden('#app'), true);
    await until(() => identity.requests('/api/auth/logout').length === 1, 'revocation of the refused token');
    assert.equal(identity.tokens.size, 0);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
