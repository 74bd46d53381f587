// Sign-in by e-mail code, the identity-service calls, the session heartbeat,
// view switching, and the overview and market views of the sample baseline.
// Installs window.ZorvAuth and sends "varnoke-auth-changed" and
// "varnoke-api-changed".
(function () {
  'use strict';

  // The first official identity host; the back end is built with the same name.
  const OFFICIAL_HOST_A = 'id-a.varnoke.test';
  const OFFICIAL_HOST_B = 'id-b.varnoke.test';
  const DEFAULT_BASE = 'https://' + OFFICIAL_HOST_A + ':8080';
  const RELEASE_ORIGIN = DEFAULT_BASE;
  const FALLBACK_POLICY = Object.freeze({
    development_loopback: false,
    official_hosts: [OFFICIAL_HOST_A, OFFICIAL_HOST_B],
    official_ports: [443, 8080],
  });

  const API_KEY = 'varnoke-api';
  const kRequestTimeoutMs = 15000;
  const kReleaseTimeoutMs = 10000;
  const kHeartbeatMs = 30000;
  const kMaxBaselineBytes = 10485760;
  const kMaxBaselineEntries = 10000;
  const kMaxDisplayChars = 1000;
  const kBlobReleaseMs = 1000;
  const BASELINE_SCHEMA = 'varnoke-research-baseline-v1';
  const BUILTIN_LABEL = '随客户端提供的历史样本';

  const MSG = {
    timeout: '连接超时，请检查用户服务地址。',
    unreachable: '无法连接用户服务，请检查服务地址和网络。',
    shape: '请输入 HTTPS 服务地址，或本地 HTTP 地址；不要包含路径。',
    untrusted: '此版本仅信任官方身份服务。',
    activateFailed: '无法校验登录会话，请检查身份服务后重新登录。',
    changed: '登录状态已变化，请重新操作。',
    lost: '登录已失效，请重新登录。',
    apiSaved: '服务地址已保存，请重新获取验证码。',
    sending: '正在发送验证码…',
    codeShape: '请输入 6 位数字验证码。',
    signingIn: '正在登录…',
    incomplete: '用户服务返回的数据不完整。',
    signedOut: '已退出登录。',
    revokeFailed: '本地已退出；服务端会话撤销失败，请检查网络。',
    accountBusy: '账户更新中，请稍后重试。',
    loginFirst: '请登录后使用研究功能。',
    passwordFirst: '请先登录后设置密码。',
    sampleFailed: '历史样本加载失败，可在市场档案中导入。',
    unsupported: '文件不是受支持的 Varnoke 基线 JSON。',
    badFormat: '基线数据格式不正确。',
    tooBig: '文件不能超过 10 MB。',
    noBaseline: '没有可导出的基线。',
  };

  const SERVICE_ERRORS = {
    invalid_email: '请输入有效的邮箱地址。',
    invalid_request: '请求格式不正确。',
    invalid_or_expired_code: '验证码无效或已过期，请重新获取。',
    rate_limited: '请求过于频繁，请稍后再试。',
    email_unavailable: '邮件发送失败，请联系服务管理员检查 SMTP 配置。',
    origin_not_allowed: '服务端尚未允许此客户端来源。',
    unauthorized: '登录已失效，请重新登录。',
    invalid_credentials: '邮箱或密码不正确，或尚未设置密码。',
    password_policy: '密码需要 12–128 个字符。',
    password_verification_failed: '当前密码或密码设置验证码无效。',
    password_service_busy: '密码服务繁忙，请稍后重试。',
  };

  const VIEW_NAMES = { overview: '研究概览', markets: '市场档案', sources: '数据来源', reports: '研究报告' };

  const PLANNED_SOURCES = [
    ['Polymarket', '预测市场'],
    ['Kalshi', '预测市场'],
    ['Hyperliquid', '预测市场与其他资产'],
    ['Kraken', '数字资产'],
    ['Raydium', '链上交易'],
    ['Marketlens', '数据供应商'],
  ];

  const $ = (id) => document.getElementById(id);

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = text;
    return node;
  }

  // An element whose text comes from a file: the translation layer leaves it as it is.
  function dataEl(tag, className, text) {
    const node = el(tag, className, text);
    node.setAttribute('data-no-i18n', '');
    return node;
  }

  function failure(text) {
    return new Error(text);
  }

  function messageOf(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function hasBridge() {
    return !!(window.varnoke && typeof window.varnoke.invoke === 'function');
  }

  function emit(name) {
    window.dispatchEvent(new Event(name));
  }

  // ---- sign-in state (memory only) ----
  let identityBase = DEFAULT_BASE;
  let token = null;
  let user = null;
  let epoch = 0;
  let transition = false;
  let trustedPolicy = null;
  let pendingEmail = '';
  let checking = false;

  // ---- sample state (memory only) ----
  let builtinBaseline = null;
  let baseline = null;
  let baselineLabel = BUILTIN_LABEL;

  // identity_session through the bridge; without it the call is skipped and
  // counts as answered with nothing.
  function identity(action, payload) {
    if (!hasBridge()) return Promise.resolve(undefined);
    return window.varnoke.invoke('identity_session', { action, payload: payload || {} });
  }

  function identityInBackground(action, payload) {
    identity(action, payload).catch(() => {});
  }

  function normalizeApi(text) {
    const url = new URL(String(text).trim());
    const host = url.hostname;
    const local = host === 'localhost' || host === '127.0.0.1' || host === '[::1]';
    const https = url.protocol === 'https:';
    const plainLocal = url.protocol === 'http:' && local;
    const serialized = url.href;
    if (!(https || plainLocal) || url.username || url.password || url.pathname !== '/' ||
        serialized.includes('?') || serialized.includes('#')) {
      throw failure(MSG.shape);
    }
    if (trustedPolicy) {
      const hosts = Array.isArray(trustedPolicy.official_hosts)
        ? trustedPolicy.official_hosts.map((h) => String(h).toLowerCase()) : [];
      const ports = Array.isArray(trustedPolicy.official_ports) ? trustedPolicy.official_ports.map(Number) : [];
      const port = url.port ? Number(url.port) : (https ? 443 : 80);
      const official = https && hosts.includes(host) && ports.includes(port);
      if (!official && !(trustedPolicy.development_loopback === true && plainLocal)) throw failure(MSG.untrusted);
    }
    return url.origin;
  }

  function tryNormalize(text) {
    try {
      return normalizeApi(text);
    } catch (e) {
      return null;
    }
  }

  function readStoredApi() {
    try {
      return window.localStorage.getItem(API_KEY);
    } catch (e) {
      return null;
    }
  }

  function showBase() {
    $('api-url').value = identityBase;
  }

  function setAuthMessage(text) {
    $('auth-message').textContent = text || '';
  }

  function setWorkspaceMessage(text) {
    $('workspace-message').textContent = text || '';
  }

  // ---- start-up exchange with the back end ----
  {
    const stored = readStoredApi();
    identityBase = (stored !== null && tryNormalize(stored)) || DEFAULT_BASE;
    showBase();
  }

  const ready = (async () => {
    try {
      await identity('clear', {});
      const policy = await identity('policy', {});
      if (hasBridge()) {
        if (!isObject(policy)) throw failure('invalid_policy');
        trustedPolicy = policy;
        identityBase = tryNormalize(identityBase) || DEFAULT_BASE;
      }
    } catch (e) {
      if (hasBridge()) {
        trustedPolicy = FALLBACK_POLICY;
        identityBase = DEFAULT_BASE;
      }
    }
    showBase();
  })();

  // ---- identity-service requests ----
  async function api(path, options) {
    const opts = options || {};
    await ready;
    const base = normalizeApi(opts.base !== undefined ? opts.base : identityBase);
    const startEpoch = epoch;
    const credential = Object.prototype.hasOwnProperty.call(opts, 'credential') ? opts.credential : token;
    const headers = { 'Content-Type': 'application/json' };
    if (credential) headers.Authorization = 'Bearer ' + credential;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), opts.timeoutMs || kRequestTimeoutMs);
    let response;
    let data;
    try {
      response = await fetch(base + path, {
        method: opts.method || 'GET',
        headers,
        body: opts.body !== undefined ? JSON.stringify(opts.body) : undefined,
        credentials: 'omit',
        cache: 'no-store',
        signal: controller.signal,
      });
      const text = await response.text();
      try {
        data = JSON.parse(text);
      } catch (e) {
        data = {};
      }
    } catch (e) {
      throw failure(controller.signal.aborted ? MSG.timeout : MSG.unreachable);
    } finally {
      clearTimeout(timer);
    }
    if (!isObject(data)) data = {};
    if (response.status < 200 || response.status > 299) {
      if (data.error === 'unauthorized' && credential && credential === token &&
          epoch === startEpoch && !transition) {
        lock();
      }
      const known = typeof data.error === 'string' && Object.prototype.hasOwnProperty.call(SERVICE_ERRORS, data.error);
      throw failure(known ? SERVICE_ERRORS[data.error] : '服务请求失败（' + response.status + '）。');
    }
    return data;
  }

  function revoke(oldToken, base) {
    if (typeof oldToken !== 'string' || !oldToken) return;
    api('/api/auth/logout', { method: 'POST', credential: oldToken, base }).catch(() => {});
  }

  function answerToken(answer) {
    return isObject(answer) && typeof answer.token === 'string' && answer.token ? answer.token : null;
  }

  function answerHasEmail(answer) {
    return isObject(answer.user) && typeof answer.user.email === 'string' && answer.user.email !== '';
  }

  async function installIdentity(answer, operationEpoch, base) {
    await ready;
    try {
      await identity('activate', { token: answer.token, base });
    } catch (e) {
      if (epoch === operationEpoch) lock();
      revoke(answer.token, base);
      throw failure(messageOf(e).includes('untrusted_identity_service') ? MSG.untrusted : MSG.activateFailed);
    }
    if (epoch !== operationEpoch) {
      identityInBackground('clear', { token: answer.token });
      revoke(answer.token, base);
      throw failure(MSG.changed);
    }
  }

  // ---- screens ----
  function showAuthScreen() {
    $('app').hidden = true;
    $('auth-screen').hidden = false;
  }

  function showFrame() {
    $('auth-screen').hidden = true;
    $('app').hidden = false;
  }

  function showRequestForm() {
    $('request-form').hidden = false;
    $('verify-form').hidden = true;
  }

  function showView(name) {
    if (!user || !Object.prototype.hasOwnProperty.call(VIEW_NAMES, name)) return;
    for (const view of document.querySelectorAll('.view')) view.hidden = view.id !== 'view-' + name;
    for (const button of document.querySelectorAll('.nav [data-view], .nav [data-workview]')) {
      const active = button.getAttribute('data-view') === name && !button.hasAttribute('data-workview');
      button.classList.toggle('active', active);
      if (active) button.setAttribute('aria-current', 'page');
      else button.removeAttribute('aria-current');
    }
    $('breadcrumb').textContent = VIEW_NAMES[name];
  }

  function enterFrame(email) {
    $('profile-email').textContent = email;
    showFrame();
    setAuthMessage('');
    showView('overview');
  }

  function clearPasswordField() {
    const field = $('password');
    if (field) field.value = '';
  }

  // ---- lock and sign-out ----
  function lock() {
    resetSample();
    setWorkspaceMessage('');
    epoch += 1;
    token = null;
    user = null;
    identityInBackground('clear', {});
    showAuthScreen();
    emit('varnoke-auth-changed');
    setAuthMessage(MSG.lost);
  }

  async function signOut() {
    const oldToken = token;
    const oldBase = identityBase;
    epoch += 1;
    const myEpoch = epoch;
    identityInBackground('clear', {});
    token = null;
    user = null;
    emit('varnoke-auth-changed');
    clearPasswordField();
    pendingEmail = '';
    $('code').value = '';
    resetSample();
    setWorkspaceMessage('');
    showAuthScreen();
    showRequestForm();
    setAuthMessage(MSG.signedOut);
    emit('varnoke-auth-changed');
    if (!oldToken) return;
    try {
      await api('/api/auth/logout', { method: 'POST', credential: oldToken, base: oldBase });
    } catch (e) {
      if (epoch === myEpoch) setAuthMessage(MSG.revokeFailed);
    }
  }

  // ---- e-mail code sign-in ----
  async function requestCode(event) {
    event.preventDefault();
    const field = $('email');
    if (!field.checkValidity()) {
      field.reportValidity();
      return;
    }
    const address = field.value.trim().toLowerCase();
    epoch += 1;
    const myEpoch = epoch;
    const button = $('request-button');
    button.disabled = true;
    setAuthMessage(MSG.sending);
    try {
      await api('/api/auth/request-code', { method: 'POST', body: { email: address } });
      if (epoch === myEpoch) {
        pendingEmail = address;
        $('request-form').hidden = true;
        $('verify-form').hidden = false;
        setAuthMessage('如果邮箱可接收邮件，验证码将发送至 ' + address + '。');
        $('code').focus();
      }
    } catch (e) {
      if (epoch === myEpoch) setAuthMessage(messageOf(e));
    } finally {
      button.disabled = false;
    }
  }

  function changeEmail() {
    epoch += 1;
    pendingEmail = '';
    $('code').value = '';
    showRequestForm();
    setAuthMessage('');
    $('email').focus();
  }

  async function verifyCode(event) {
    event.preventDefault();
    const code = $('code').value.trim();
    if (!/^[0-9]{6}$/.test(code)) {
      setAuthMessage(MSG.codeShape);
      return;
    }
    epoch += 1;
    const myEpoch = epoch;
    const base = identityBase;
    const button = $('verify-button');
    button.disabled = true;
    setAuthMessage(MSG.signingIn);
    try {
      const answer = await api('/api/auth/verify', { method: 'POST', body: { email: pendingEmail, code } });
      if (epoch !== myEpoch) {
        revoke(answerToken(answer), base);
        return;
      }
      if (!answerToken(answer) || !answerHasEmail(answer)) throw failure(MSG.incomplete);
      await installIdentity(answer, myEpoch, base);
      token = answer.token;
      user = answer.user;
      emit('varnoke-auth-changed');
      $('code').value = '';
      enterFrame(user.email);
    } catch (e) {
      if (epoch === myEpoch) setAuthMessage(messageOf(e));
    } finally {
      button.disabled = false;
    }
  }

  // ---- password operations (the forms are in password-ui.js) ----
  async function passwordLogin(email, password) {
    epoch += 1;
    const myEpoch = epoch;
    const base = identityBase;
    const answer = await api('/api/auth/password/login', {
      method: 'POST',
      body: { email, password },
      credential: null,
    });
    if (epoch !== myEpoch) {
      revoke(answerToken(answer), base);
      return false;
    }
    if (!answerToken(answer) || !answerHasEmail(answer) || answer.user.status !== 'active') {
      throw failure(MSG.incomplete);
    }
    await installIdentity(answer, myEpoch, base);
    const previous = token;
    token = answer.token;
    user = answer.user;
    if (previous && previous !== token) revoke(previous, base);
    enterFrame(user.email);
    emit('varnoke-auth-changed');
    return true;
  }

  async function passwordCode() {
    if (!token || !user) throw failure(MSG.passwordFirst);
    await api('/api/auth/password/code', { method: 'POST', body: {} });
  }

  async function setPassword(body) {
    if (!token || !user) throw failure(MSG.passwordFirst);
    epoch += 1;
    const myEpoch = epoch;
    const base = identityBase;
    const userId = user.id;
    transition = true;
    try {
      const answer = await api('/api/auth/password/set', { method: 'POST', body });
      if (epoch !== myEpoch || identityBase !== base || !user || user.id !== userId) {
        revoke(answerToken(answer), base);
        throw failure(MSG.changed);
      }
      if (!answerToken(answer) || !isObject(answer.user)) throw failure(MSG.incomplete);
      await installIdentity(answer, myEpoch, base);
      token = answer.token;
      user = answer.user;
      emit('varnoke-auth-changed');
      return copyUser();
    } finally {
      transition = false;
    }
  }

  function openSignIn() {
    epoch += 1;
    showAuthScreen();
  }

  function copyUser() {
    return user ? JSON.parse(JSON.stringify(user)) : null;
  }

  // ---- saving the identity-service address ----
  function saveApi() {
    let origin;
    try {
      origin = normalizeApi($('api-url').value);
    } catch (e) {
      setAuthMessage(messageOf(e));
      return;
    }
    const oldToken = token;
    const oldBase = identityBase;
    identityInBackground('clear', {});
    showAuthScreen();
    epoch += 1;
    token = null;
    user = null;
    emit('varnoke-auth-changed');
    revoke(oldToken, oldBase);
    identityBase = origin;
    pendingEmail = '';
    $('code').value = '';
    showRequestForm();
    showBase();
    try {
      window.localStorage.setItem(API_KEY, origin);
    } catch (e) {
      // Storage may be unavailable; the address still applies to this page.
    }
    setAuthMessage(MSG.apiSaved);
    emit('varnoke-auth-changed');
    emit('varnoke-api-changed');
  }

  // ---- research check and heartbeat ----
  async function requireResearch() {
    if (transition) throw failure(MSG.accountBusy);
    if (!token || !user) throw failure(MSG.loginFirst);
    const startEpoch = epoch;
    try {
      if (hasBridge()) await identity('verify', {});
      else await api('/api/auth/me');
      if (epoch !== startEpoch || !user) throw failure(MSG.changed);
    } catch (e) {
      if (epoch === startEpoch) lock();
      throw e;
    }
  }

  async function heartbeat() {
    if (!user || checking || transition) return;
    checking = true;
    try {
      await requireResearch();
    } catch (e) {
      // A lost sign-in has already locked the page.
    } finally {
      checking = false;
    }
  }

  // ---- release information ----
  // Resolves to a function that gives the outcome in the language of the
  // moment, so that the status line can draw it again after a language change.
  async function releaseInfo() {
    const L = window.ZorvI18n.L;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), kReleaseTimeoutMs);
    try {
      const response = await fetch(RELEASE_ORIGIN + '/downloads/release.json', {
        credentials: 'omit',
        cache: 'no-store',
        signal: controller.signal,
      });
      if (response.status < 200 || response.status > 299) {
        const error = failure(L('Release information unavailable.', '版本信息暂不可用。'));
        error.pair = ['Release information unavailable.', '版本信息暂不可用。'];
        throw error;
      }
      const data = await response.json();
      const version = isObject(data) ? displayValue(data.version) : '—';
      return () => L('Published version: ', '已发布版本：') + version +
        L('. Download from the official website; automatic execution is disabled.', '。请从官网手动下载更新。');
    } finally {
      clearTimeout(timer);
    }
  }

  // ---- sample baseline ----
  function displayValue(value) {
    if (typeof value === 'string' || typeof value === 'number') {
      const text = String(value);
      if (text.length <= kMaxDisplayChars) return text;
      return Array.from(text).slice(0, kMaxDisplayChars).join('');
    }
    return '—';
  }

  function displayTime(value) {
    if (value === undefined || value === null) return '—';
    const text = displayValue(value);
    if (text === '—') return text;
    return text.replace('T', ' ').replace('Z', ' UTC');
  }

  function checkBaseline(data) {
    const list = (v) => Array.isArray(v) && v.length <= kMaxBaselineEntries;
    if (!isObject(data) || data.schema !== BASELINE_SCHEMA || !list(data.watched_markets) ||
        !list(data.recent_prediction_routes) || !list(data.sources)) {
      throw failure(MSG.unsupported);
    }
    if (!data.watched_markets.every(isObject) || !data.sources.every(isObject)) throw failure(MSG.badFormat);
    return data;
  }

  function renderMarkets() {
    const query = $('market-search').value.trim().toLowerCase();
    const markets = baseline ? baseline.watched_markets : [];
    const kept = markets.filter((m) => !query ||
      ['id', 'label', 'kalshi_ticker', 'poly_slug'].some((k) => displayValue(m[k]).toLowerCase().includes(query)));
    $('market-count').textContent = '/ ' + kept.length;
    $('market-empty').hidden = kept.length !== 0;
    const rows = kept.map((m) => {
      const row = el('tr');
      const first = el('td');
      first.append(dataEl('div', 'market-title', displayValue(m.label)), dataEl('div', 'market-id', displayValue(m.id)));
      row.append(
        first,
        dataEl('td', 'market-ids', 'Kalshi: ' + displayValue(m.kalshi_ticker) + ' · HL: ' + displayValue(m.hl_outcome)),
        el('td', 'market-status', '尚未认证'),
        el('td', 'market-note', displayValue(m.prior_note)));
      return row;
    });
    $('market-rows').replaceChildren(...rows);
  }

  function renderSample() {
    const replay = baseline && isObject(baseline.native_replay) ? baseline.native_replay : null;
    const valid = replay && Number.isSafeInteger(replay.verified_executable_opportunities)
      ? String(replay.verified_executable_opportunities) : '—';
    $('metric-markets').textContent = baseline ? String(baseline.watched_markets.length) : '—';
    $('metric-routes').textContent = baseline ? String(baseline.recent_prediction_routes.length) : '—';
    $('metric-valid').textContent = valid;
    const window_ = baseline && isObject(baseline.observation_window_utc) ? baseline.observation_window_utc : {};
    $('sample-start').textContent = displayTime(window_.start);
    $('sample-end').textContent = displayTime(window_.end);
    renderMarkets();
  }

  function resetSample() {
    baseline = builtinBaseline;
    baselineLabel = BUILTIN_LABEL;
    $('market-search').value = '';
    renderSample();
  }

  async function loadSample() {
    try {
      const response = await fetch('sample-baseline.json', { cache: 'no-store', credentials: 'same-origin' });
      if (response.status < 200 || response.status > 299) throw failure('http_' + response.status);
      builtinBaseline = checkBaseline(JSON.parse(await response.text()));
      if (baselineLabel === BUILTIN_LABEL) baseline = builtinBaseline;
      renderSample();
    } catch (e) {
      renderSample();
      setWorkspaceMessage(MSG.sampleFailed);
    }
  }

  async function importBaseline(event) {
    const input = event.target;
    const file = input.files && input.files[0];
    if (!file || !user) {
      input.value = '';
      return;
    }
    const startEpoch = epoch;
    try {
      if (file.size > kMaxBaselineBytes) throw failure(MSG.tooBig);
      const text = await file.text();
      if (epoch !== startEpoch || !user) return;
      const data = checkBaseline(JSON.parse(text));
      baseline = data;
      baselineLabel = '用户导入：' + file.name + '（未独立校验）';
      renderSample();
      setWorkspaceMessage(baselineLabel + '；仅在本次会话中使用。');
    } catch (e) {
      setWorkspaceMessage('导入失败：' + messageOf(e));
    } finally {
      input.value = '';
    }
  }

  function escapeHtml(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  function reportHtml(data, label) {
    const e = (v) => escapeHtml(displayValue(v));
    const span = isObject(data.observation_window_utc) ? data.observation_window_utc : {};
    const rows = data.watched_markets.map((m) =>
      '<tr><td>' + e(m.label) + '</td><td>' + e(m.id) + '</td><td>' + e(m.prior_note) + '</td></tr>').join('\n');
    const sources = data.sources.map((s) =>
      '<li>' + e(s.path) + ' — ' + e(s.sha256) + '</li>').join('\n');
    return '<!doctype html>\n<html lang="zh-CN"><head><meta charset="utf-8"><title>Varnoke 历史研究摘要</title>\n' +
      '<style>body{font:15px/1.7 sans-serif;max-width:1000px;margin:32px auto;padding:0 20px;color:#1b232c}' +
      'table{width:100%;border-collapse:collapse}th,td{text-align:left;padding:6px 8px;border-bottom:1px solid #dde3e8}' +
      'li{overflow-wrap:anywhere}</style></head><body>\n' +
      '<h1>Varnoke 历史研究摘要</h1>\n' +
      '<p>' + escapeHtml(label) + '</p>\n' +
      '<p>观察窗口：' + escapeHtml(displayTime(span.start)) + ' — ' + escapeHtml(displayTime(span.end)) + '</p>\n' +
      '<p>历史样本，非实时数据；规则等价性、实际成交和真实利润未获验证。此摘要不包含原始证据，不能单独复现。</p>\n' +
      '<h2>候选市场</h2>\n<table><thead><tr><th>市场</th><th>标识</th><th>研究提示</th></tr></thead><tbody>\n' +
      rows + '\n</tbody></table>\n' +
      '<h2>来源标识（未重新校验）</h2>\n<ul>\n' + sources + '\n</ul>\n</body></html>\n';
  }

  function offerDownload(content, type, name) {
    const url = URL.createObjectURL(new Blob([content], { type }));
    const link = el('a');
    link.href = url;
    link.download = name;
    link.hidden = true;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), kBlobReleaseMs);
  }

  async function exportBaseline(kind) {
    try {
      await requireResearch();
    } catch (e) {
      return;
    }
    if (!baseline) {
      setWorkspaceMessage(MSG.noBaseline);
      return;
    }
    if (kind === 'json') {
      offerDownload(JSON.stringify(baseline, null, 2), 'application/json', 'varnoke-research-baseline.json');
    } else {
      offerDownload(reportHtml(baseline, baselineLabel), 'text/html;charset=utf-8', 'varnoke-research-report.html');
    }
  }

  function buildPlannedSources() {
    const cards = PLANNED_SOURCES.map(([name, text]) => {
      const card = el('div', 'panel source-card');
      card.append(el('p', 'source-status', '○ 计划支持 · 尚未接入'), el('h3', null, name), el('p', 'panel-text', text));
      return card;
    });
    $('source-list').replaceChildren(...cards);
  }

  // ---- wiring ----
  $('request-form').addEventListener('submit', requestCode);
  $('verify-form').addEventListener('submit', verifyCode);
  $('change-email').addEventListener('click', changeEmail);
  $('save-api').addEventListener('click', saveApi);
  $('logout').addEventListener('click', () => { signOut(); });
  $('market-search').addEventListener('input', renderMarkets);
  $('import-baseline').addEventListener('change', importBaseline);
  $('export-json').addEventListener('click', () => { exportBaseline('json'); });
  $('export-html').addEventListener('click', () => { exportBaseline('html'); });
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-view], [data-go]') : null;
    if (!target || target.hasAttribute('data-workview')) return;
    showView(target.getAttribute('data-view') || target.getAttribute('data-go'));
  });

  setInterval(heartbeat, kHeartbeatMs);
  window.addEventListener('focus', heartbeat);

  window.ZorvAuth = Object.freeze({
    lock,
    ready,
    get base() {
      return identityBase;
    },
    requireResearch,
    get user() {
      return copyUser();
    },
    get epoch() {
      return epoch;
    },
    invalidatePending() {
      epoch += 1;
    },
    passwordLogin,
    passwordCode,
    setPassword,
    openSignIn,
    releaseInfo,
  });

  buildPlannedSources();
  renderSample();
  loadSample();
})();
