// Password sign-in, the remembered login through the desktop vault, and the
// account-password card.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, signInWithCode, text, until, IDENTITY_BASE } from './page-fixture.mjs';

const PASSWORD = 'correct horse battery';

async function passwordSignIn(page, email, password, remember) {
  if (await page.isHidden('#password-form')) await page.click('#login-password-mode');
  await page.fill('#password-email', email);
  await page.fill('#password', password);
  if ((await page.isChecked('#remember-password')) !== remember) await page.click('#remember-password');
  await page.click('#password-login-button');
}

test('password sign-in with "remember": the form is refilled after sign-out and after a restart', async () => {
  const f = await startPage({ bridge: true });
  try {
    let page = f.page;
    const { identity, backEnd } = f;
    identity.addUser('pat@example.org', { password: PASSWORD, has_password: true });
    identity.addUser('off@example.org', { password: PASSWORD, has_password: true, status: 'disabled' });

    await passwordSignIn(page, 'off@example.org', PASSWORD, false);
    await page.waitForFunction(() => document.getElementById('auth-message').textContent === '用户服务返回的数据不完整。');
    assert.equal(backEnd.callsOf('identity_session', 'activate').length, 0);

    await passwordSignIn(page, 'pat@example.org', 'wrong password!', false);
    await page.waitForFunction(() => document.getElementById('auth-message').textContent === '邮箱或密码不正确，或尚未设置密码。');
    assert.equal(await page.inputValue('#password'), '');

    await passwordSignIn(page, ' Pat@Example.org ', PASSWORD, true);
    await page.waitForSelector('#app:not([hidden])');
    assert.equal(await text(page, '#profile-email'), 'pat@example.org');
    const login = identity.requests('/api/auth/password/login').at(-1);
    assert.equal(login.auth, '');
    assert.deepEqual(login.body, { email: 'pat@example.org', password: PASSWORD });
    await until(() => backEnd.vault.size === 1, 'saved login');
    assert.deepEqual(backEnd.vault.get(IDENTITY_BASE), { email: 'pat@example.org', password: PASSWORD, saved: true });

    await page.click('#logout');
    await page.waitForFunction(() => document.getElementById('password').value !== '');
    assert.equal(await page.isVisible('#password-form'), true);
    assert.equal(await page.isHidden('#request-form'), true);
    assert.equal(await page.inputValue('#password-email'), 'pat@example.org');
    assert.equal(await page.inputValue('#password'), PASSWORD);
    assert.equal(await page.isChecked('#remember-password'), true);
    assert.equal(await page.isVisible('#forget-password'), true);
    assert.equal(await text(page, '#login-vault-notice'), '已从系统安全凭据库填入密码，请点击登录。');

    page = await f.restart();
    await page.waitForFunction(() => document.getElementById('password').value !== '');
    assert.equal(await page.isVisible('#password-form'), true);
    assert.equal(await page.inputValue('#password-email'), 'pat@example.org');
    for (const load of backEnd.callsOf('remembered_login', 'load')) assert.deepEqual(load.payload, { base: IDENTITY_BASE });

    // Typing another address over the filled-in login clears the password.
    await page.fill('#password-email', 'someone@example.org');
    assert.equal(await page.inputValue('#password'), '');
    assert.equal(await page.isChecked('#remember-password'), false);

    // Signing in without "remember" removes the remembered login.
    await passwordSignIn(page, 'pat@example.org', PASSWORD, false);
    await page.waitForSelector('#app:not([hidden])');
    await until(() => backEnd.vault.size === 0, 'forgotten login');

    // Saved again, then unticked on the sign-in screen: forgotten.
    await page.click('#logout');
    await passwordSignIn(page, 'pat@example.org', PASSWORD, true);
    await page.waitForSelector('#app:not([hidden])');
    await until(() => backEnd.vault.size === 1, 'saved again');
    await page.click('#logout');
    await page.waitForFunction(() => document.getElementById('remember-password').checked);
    await page.click('#remember-password');
    await page.waitForFunction(() => document.getElementById('login-vault-notice').textContent === '已清除此设备保存的密码。');
    assert.equal(backEnd.vault.size, 0);
    assert.equal(await page.inputValue('#password'), '');
    assert.equal(await page.isHidden('#forget-password'), true);

    // A vault that cannot save leaves the sign-in and says so.
    backEnd.failVault = 'save';
    await passwordSignIn(page, 'pat@example.org', PASSWORD, true);
    await page.waitForSelector('#app:not([hidden])');
    await page.waitForFunction(() => document.getElementById('workspace-message').textContent === '无法访问系统安全凭据库，密码未保存。');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('the account-password card sets a password with an e-mailed code and keeps the session', async () => {
  const f = await startPage({ bridge: true });
  try {
    const { page, identity, backEnd } = f;
    await signInWithCode(page, 'card@example.org');
    await page.evaluate(() => window.ZorvPasswordSettings.mount(document.getElementById('view-overview')));
    const card = page.locator('.password-card');
    assert.equal(await card.locator('.card-status').textContent(), 'card@example.org · 尚未设置账户密码');
    assert.equal(await card.getByLabel('当前密码（也可使用下方邮箱验证码）').isHidden(), true);

    const fresh = 'a new long password';
    await card.getByLabel('新密码（12–128 个字符）').fill(fresh);
    await card.getByLabel('确认新密码').fill(fresh + '!');
    await card.getByRole('button', { name: '保存密码' }).click();
    assert.equal(await card.locator('.card-note').textContent(), '两次输入的新密码不一致。');
    await card.getByLabel('确认新密码').fill(fresh);
    await card.getByLabel('密码设置验证码（首次设置或重置时填写）').fill('12345');
    await card.getByRole('button', { name: '保存密码' }).click();
    assert.equal(await card.locator('.card-note').textContent(), '请填写当前密码或专用的密码设置验证码。');
    assert.equal(identity.requests('/api/auth/password/set').length, 0);

    await card.getByRole('button', { name: '发送密码设置验证码' }).click();
    await page.waitForFunction(() => document.querySelector('.password-card .card-note').textContent === '已向账户邮箱发送专用的密码设置验证码。');
    assert.deepEqual(identity.requests('/api/auth/password/code')[0].body, {});

    const before = backEnd.session.token;
    await card.getByLabel('密码设置验证码（首次设置或重置时填写）').fill(identity.passwordCode);
    await card.getByRole('button', { name: '保存密码' }).click();
    await page.waitForFunction(() => document.querySelector('.password-card .card-note').textContent === '密码已保存，其他会话已撤销，当前客户端保持登录。');
    assert.deepEqual(identity.requests('/api/auth/password/set')[0].body, { password: fresh, code: identity.passwordCode });
    assert.notEqual(backEnd.session.token, before);
    assert.equal(identity.tokens.has(backEnd.session.token), true);
    assert.equal(await page.isVisible('#app'), true);
    assert.equal(await card.locator('.card-status').textContent(), 'card@example.org · 已设置密码');
    assert.equal(await card.getByLabel('当前密码（也可使用下方邮箱验证码）').isVisible(), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('varnoke-login-method')), 'password');
    assert.deepEqual(backEnd.callsOf('remembered_login', 'update_if_saved')[0].payload,
      { base: IDENTITY_BASE, email: 'card@example.org', password: fresh });

    // With the current password; the device's saved login cannot be updated.
    backEnd.failVault = 'update_if_saved';
    const next = 'another long password';
    await card.getByLabel('当前密码（也可使用下方邮箱验证码）').fill(fresh);
    await card.getByLabel('新密码（12–128 个字符）').fill(next);
    await card.getByLabel('确认新密码').fill(next);
    await card.getByRole('button', { name: '保存密码' }).click();
    await page.waitForFunction(() => document.querySelector('.password-card .card-note').textContent.includes('此设备保存的密码未能更新'));
    assert.equal(await card.locator('.card-note').textContent(),
      '密码已保存，其他会话已撤销，当前客户端保持登录。 此设备保存的密码未能更新，下次请手动输入新密码。');
    assert.deepEqual(identity.requests('/api/auth/password/set')[1].body, { password: next, current_password: fresh });
    assert.equal(backEnd.callsOf('remembered_login', 'forget').length >= 1, true);

    // Signed out, the card asks for a sign-in.
    await page.click('#logout');
    assert.equal(await card.locator('.card-status').textContent(), '请先登录后设置或修改账户密码。研究功能需登录使用。');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
