// Fixture of the page's browser tests: the page comes from the test host
// (with the shell's policy); the identity service at the default identity
// base is played through request routing (no DNS or certificate needed); a
// scripted desktop bridge can stand in for the back end; every policy
// violation, console error and page error is recorded.
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startHost, CHROMIUM, CHROMIUM_ARGS } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const FRONTEND = path.resolve(here, '../../frontend');
export const IDENTITY_BASE = 'https://id-a.varnoke.test:8080';
export const OFFICIAL_HOSTS = ['id-a.varnoke.test', 'id-b.varnoke.test'];

// The identity service as the page sees it: codes, passwords, tokens that
// can be revoked, a request log, and hooks to hold or fail answers.
export class IdentityStandIn {
  constructor() {
    this.users = new Map(); // email -> { id, email, status, has_password, password }
    this.tokens = new Map(); // token -> email
    this.code = '246810';
    this.passwordCode = '135790';
    this.log = [];
    this.hooks = {}; // path -> async (body, auth) => optional { status, body } or { abort: true }
    this.serial = 0;
  }

  addUser(email, fields = {}) {
    const user = { id: 'user-' + (this.users.size + 1), email, status: 'active', has_password: false, ...fields };
    this.users.set(email, user);
    return user;
  }

  issue(email) {
    this.serial += 1;
    const token = 'tok' + String(this.serial).padStart(4, '0') + '-' + 'a'.repeat(32);
    this.tokens.set(token, email);
    return token;
  }

  publicUser(email) {
    const { password, ...rest } = this.users.get(email);
    void password;
    return rest;
  }

  revokeAll() {
    this.tokens.clear();
  }

  requests(pathname) {
    return this.log.filter((entry) => entry.path === pathname);
  }

  async answer(method, pathname, body, auth) {
    const hook = this.hooks[pathname];
    if (hook) {
      const scripted = await hook(body, auth);
      if (scripted) return scripted;
    }
    const ok = (value) => ({ status: 200, body: value });
    const err = (status, error) => ({ status, body: { error } });
    const who = this.tokens.get(auth);
    switch (pathname) {
      case '/api/auth/request-code':
        if (typeof body.email !== 'string' || !body.email.includes('@')) return err(400, 'invalid_email');
        if (!this.users.has(body.email)) this.addUser(body.email);
        return ok({ ok: true });
      case '/api/auth/verify':
        if (body.code !== this.code || !this.users.has(body.email)) return err(400, 'invalid_or_expired_code');
        return ok({ token: this.issue(body.email), user: this.publicUser(body.email) });
      case '/api/auth/password/login': {
        const user = this.users.get(body.email);
        if (!user || !user.password || user.password !== body.password) return err(401, 'invalid_credentials');
        return ok({ token: this.issue(body.email), user: this.publicUser(body.email) });
      }
      case '/api/auth/password/code':
        return who ? ok({ ok: true }) : err(401, 'unauthorized');
      case '/api/auth/password/set': {
        if (!who) return err(401, 'unauthorized');
        const user = this.users.get(who);
        const proof = body.code === this.passwordCode || (user.password && body.current_password === user.password);
        if (!proof) return err(400, 'password_verification_failed');
        if (typeof body.password !== 'string' || body.password.length < 12 || body.password.length > 128) {
          return err(400, 'password_policy');
        }
        user.password = body.password;
        user.has_password = true;
        for (const [token, email] of this.tokens) if (email === who) this.tokens.delete(token);
        return ok({ token: this.issue(who), user: this.publicUser(who) });
      }
      case '/api/auth/logout':
        if (!who) return err(401, 'unauthorized');
        this.tokens.delete(auth);
        return ok({ ok: true });
      case '/api/auth/me':
        return who ? ok({ user: this.publicUser(who) }) : err(401, 'unauthorized');
      case '/downloads/release.json':
        return ok({ version: '0.6.0' });
      default:
        return err(404, 'not_found');
    }
  }

  async route(route) {
    const request = route.request();
    const url = new URL(request.url());
    const cors = {
      'Access-Control-Allow-Origin': request.headers().origin || '*',
      'Access-Control-Allow-Headers': 'Content-Type, Authorization',
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
      Vary: 'Origin',
    };
    if (request.method() === 'OPTIONS') {
      await route.fulfill({ status: 204, headers: cors });
      return;
    }
    let body = {};
    try {
      body = JSON.parse(request.postData() || '{}');
    } catch (e) {
      body = {};
    }
    const auth = (request.headers().authorization || '').replace(/^Bearer /, '');
    const entry = { path: url.pathname, method: request.method(), auth, body };
    this.log.push(entry);
    const answer = await this.answer(request.method(), url.pathname, body, auth);
    if (answer.abort) {
      await route.abort('connectionrefused');
      return;
    }
    entry.status = answer.status;
    const text = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body);
    await route.fulfill({ status: answer.status, headers: { ...cors, 'Content-Type': 'application/json' }, body: text });
  }
}

// The desktop back end as the page sees it through window.varnoke.invoke:
// the identity_session and remembered_login commands, checked against the
// identity stand-in's tokens. Calls are logged; the vault survives page
// reloads within one fixture.
export class ScriptedBackEnd {
  constructor(identity) {
    this.identity = identity;
    this.session = null; // { token, base }
    this.vault = new Map(); // origin -> record
    this.calls = [];
    this.failVault = null; // action name whose calls fail
    this.research = null; // a scripted research command (research-model.mjs)
  }

  origin(base) {
    try {
      const url = new URL(String(base));
      const port = url.port ? Number(url.port) : 443;
      if (url.protocol !== 'https:' || !OFFICIAL_HOSTS.includes(url.hostname) || ![443, 8080].includes(port)) return null;
      return url.origin;
    } catch (e) {
      return null;
    }
  }

  identitySession(action, payload) {
    if (action === 'policy') return { development_loopback: false, official_hosts: OFFICIAL_HOSTS, official_ports: [443, 8080] };
    if (action === 'clear') {
      if (typeof payload.token !== 'string' || (this.session && this.session.token === payload.token)) this.session = null;
      return { ok: true };
    }
    if (action === 'activate') {
      this.session = null;
      if (!this.origin(payload.base)) throw 'untrusted_identity_service';
      const email = this.identity.tokens.get(payload.token);
      if (!email) throw 'research_login_required';
      this.session = { token: payload.token, base: payload.base };
      return { user: this.identity.publicUser(email) };
    }
    if (action === 'verify') {
      if (!this.session || !this.identity.tokens.has(this.session.token)) {
        this.session = null;
        throw 'research_login_required';
      }
      return { ok: true };
    }
    throw 'unknown_identity_action';
  }

  rememberedLogin(action, payload) {
    if (this.failVault === action) throw 'login_vault_unavailable';
    const origin = this.origin(payload.base);
    if (!origin) throw 'untrusted_identity_service';
    if (action === 'load') return this.vault.get(origin) || { saved: false };
    if (action === 'forget') {
      this.vault.delete(origin);
      return { saved: false };
    }
    if (action === 'save' || action === 'update_if_saved') {
      const email = String(payload.email || '').trim().toLowerCase();
      const record = { email, password: payload.password, saved: true };
      if (!email.includes('@') || typeof record.password !== 'string' || [...record.password].length < 12) throw 'login_vault_invalid';
      if (!this.session || this.identity.tokens.get(this.session.token) !== email) throw 'research_session_changed';
      if (action === 'update_if_saved') {
        const stored = this.vault.get(origin);
        if (!stored || stored.email !== email) return { saved: false };
      }
      this.vault.set(origin, record);
      return { saved: true };
    }
    throw 'unknown_login_vault_action';
  }

  async handle(command, args) {
    const action = args && typeof args.action === 'string' ? args.action : '';
    const payload = args && args.payload && typeof args.payload === 'object' ? args.payload : {};
    this.calls.push({ command, action, payload });
    try {
      if (command === 'identity_session') return { ok: true, value: this.identitySession(action, payload) };
      if (command === 'remembered_login') return { ok: true, value: this.rememberedLogin(action, payload) };
      // The research command, when a test scripts one (research-model.mjs), behind the session check.
      if (command === 'research' && this.research) {
        if (!this.session || !this.identity.tokens.has(this.session.token)) throw 'research_login_required';
        return { ok: true, value: await this.research.handle(action, payload) };
      }
      throw 'unknown_command';
    } catch (error) {
      return { ok: false, error: String(error) };
    }
  }

  callsOf(command, action) {
    return this.calls.filter((c) => c.command === command && (!action || c.action === action));
  }
}

// Starts the test host, Chromium and one page. Options: bridge (install
// the scripted back end), research (a scripted research command for it),
// clock (install Playwright's clock before loading; 'paused': it also stands
// still from the start, so that no timer of the page fires unless the test
// runs the clock), storage (local-storage values, set and then the page
// reloaded), viewport.
export async function startPage(options = {}) {
  const host = await startHost();
  const origin = host.url;
  const identity = new IdentityStandIn();
  const backEnd = options.bridge || options.research ? new ScriptedBackEnd(identity) : null;
  if (backEnd && options.research) backEnd.research = options.research;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varnoke-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    acceptDownloads: true,
    viewport: options.viewport || { width: 1280, height: 860 },
  });
  const problems = [];
  await context.route(IDENTITY_BASE + '/**', (route) => identity.route(route));
  if (backEnd) {
    await context.exposeBinding('__varnokeBackEnd', (source, command, args) => backEnd.handle(command, args));
    await context.addInitScript(() => {
      const send = window.__varnokeBackEnd;
      window.varnoke = Object.freeze({
        invoke: (command, args) => send(command, args).then((reply) => (reply.ok ? reply.value : Promise.reject(reply.error))),
      });
    });
  }
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error('policy violation: ' + event.violatedDirective + ' ' + event.blockedURI);
    });
  });
  const page = context.pages()[0] || (await context.newPage());
  const watch = (p) => {
    p.on('console', (message) => {
      if (message.type() !== 'error') return;
      // Chromium logs every failed or non-2xx request to the identity
      // service; those answers are part of the flows under test.
      const fromService = (message.location().url || '').startsWith(IDENTITY_BASE + '/');
      if (fromService && message.text().startsWith('Failed to load resource: ')) return;
      problems.push('console: ' + message.text());
    });
    p.on('pageerror', (error) => problems.push('page error: ' + error.message));
  };
  watch(page);
  if (options.clock) await page.clock.install();
  // No page is loaded yet, so the jump ahead fires nothing; it only has to
  // land in the clock's future however slowly the call reaches the browser.
  if (options.clock === 'paused') await page.clock.pauseAt(Date.now() + 60000);
  const url = origin + '/index.html';
  await page.goto(url);
  if (options.storage) {
    await page.evaluate((values) => {
      for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
    }, options.storage);
    await page.reload();
  }
  await page.waitForFunction(() => window.ZorvAuth && window.ZorvPasswordSettings);
  await page.evaluate(() => window.ZorvAuth.ready);

  const fixture = {
    page,
    context,
    origin,
    url,
    identity,
    backEnd,
    problems,
    // A fresh page in the same profile, as after restarting the program.
    async restart() {
      await fixture.page.close();
      fixture.page = await context.newPage();
      watch(fixture.page);
      await fixture.page.goto(url);
      await fixture.page.waitForFunction(() => window.ZorvAuth && window.ZorvPasswordSettings);
      await fixture.page.evaluate(() => window.ZorvAuth.ready);
      return fixture.page;
    },
    async close() {
      await context.close();
      await host.stop();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
  return fixture;
}

// Signs in with the e-mail code through the page's own forms.
export async function signInWithCode(page, email) {
  await page.fill('#email', email);
  await page.click('#request-button');
  await page.waitForSelector('#verify-form:not([hidden])');
  await page.fill('#code', '246810');
  await page.click('#verify-button');
  await page.waitForSelector('#app:not([hidden])');
}

export function text(page, selector) {
  return page.locator(selector).evaluate((node) => node.textContent);
}

// Waits until check() holds (polled), failing after `ms` milliseconds.
export async function until(check, what = 'condition', ms = 5000) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
