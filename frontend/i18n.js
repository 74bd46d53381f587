// Language choice and the translation layer. The document is written in
// Chinese; English comes from the pairs below. Installs window.ZorvI18n and
// sends "varnoke-language" whenever the language changes.
(function () {
  'use strict';

  const STORAGE_KEY = 'varnoke-language';

  // [Chinese, English]. Where one English text occurs twice, the later pair
  // wins in the reverse map.
  const pairs = [
    // Sign-in screen and frame.
    ['看见市场。', 'See the market.'],
    ['理解背后的证据。', 'Understand the evidence.'],
    ['把分散的市场、数据与规则带到同一个研究空间。每一个判断，都有迹可循。', 'Bring markets, data and rules into one research space. Keep every judgment traceable.'],
    ['连接数据', 'Connect data'],
    ['选择适合你的来源', 'Choose your sources'],
    ['检验证据', 'Examine evidence'],
    ['看清规则与数据边界', 'Know the rules and data limits'],
    ['沉淀研究', 'Preserve research'],
    ['让结论可以复核', 'Keep conclusions reviewable'],
    ['为严肃研究而设计', 'Designed for considered research'],
    ['欢迎使用 Varnoke', 'Welcome to Varnoke'],
    ['使用邮箱验证码或密码登录研究工作台。', 'Sign in with an email code or password.'],
    ['所有研究功能均需登录；资料保存在本机，暂不提供云同步或自动备份。', 'All research requires sign-in. Data stays local; cloud sync and automatic backup are not implemented.'],
    ['邮箱地址', 'Email address'],
    ['获取验证码', 'Send code'],
    ['邮箱验证码', 'Email code'],
    ['输入 6 位验证码', 'Enter the six-digit code'],
    ['登录工作台', 'Open workspace'],
    ['更换邮箱', 'Change email'],
    ['连接设置', 'Connection settings'],
    ['用户服务地址', 'Identity service URL'],
    ['保存', 'Save'],
    ['正式服务请使用 HTTPS。本地开发可使用 localhost。', 'Use HTTPS for production services. Localhost HTTP is allowed for development.'],
    ['登录用于账户识别。研究资料保存在本机，不自动上传；此版本不提供下单功能。', 'Sign in identifies your account. The research library is local; this version does not place trades.'],
    ['工作空间', 'Workspace'],
    ['研究概览', 'Research overview'],
    ['市场档案', 'Market library'],
    ['数据来源', 'Data sources'],
    ['研究报告', 'Reports & evidence'],
    ['本地研究模式', 'Local research'],
    ['不连接交易账户', 'Read-only workspace'],
    ['研究者', 'Researcher'],
    ['退出', 'Sign out'],
    ['只读研究', 'Read-only research'],
    // Identity-service errors.
    ['请输入有效的邮箱地址。', 'Enter a valid email address.'],
    ['验证码无效或已过期，请重新获取。', 'Invalid or expired code. Request a new one.'],
    ['请求过于频繁，请稍后再试。', 'Too many requests. Please try again later.'],
    ['邮件发送失败，请联系服务管理员检查 SMTP 配置。', 'Email delivery failed. Contact the service administrator.'],
    ['服务端尚未允许此客户端来源。', 'The server has not allowed this client origin.'],
    ['邮箱或密码不正确，或尚未设置密码。', 'Incorrect email or password, or no password is configured.'],
    ['密码需要 12–128 个字符。', 'Password must contain 12–128 characters.'],
    ['当前密码或密码设置验证码无效。', 'Invalid current password or password-setting code.'],
    ['密码服务繁忙，请稍后重试。', 'Password service is busy. Try again shortly.'],
    // Sign-in messages.
    ['连接超时，请检查用户服务地址。', 'Connection timed out. Check the service URL.'],
    ['无法连接用户服务，请检查服务地址和网络。', 'Cannot connect to the identity service. Check the URL and network.'],
    ['此版本仅信任官方身份服务。', 'This build only trusts the official identity service.'],
    ['无法校验登录会话，请检查身份服务后重新登录。', 'Unable to verify sign-in. Check the identity service and sign in again.'],
    ['登录状态已变化，请重新操作。', 'Sign-in state changed. Please try again.'],
    ['登录已失效，请重新登录。', 'Your session expired. Sign in again.'],
    ['服务地址已保存，请重新获取验证码。', 'Service URL saved. Request a new code.'],
    ['正在发送验证码…', 'Sending a code…'],
    ['请输入 6 位数字验证码。', 'Enter the six-digit code.'],
    ['正在登录…', 'Signing in…'],
    ['用户服务返回的数据不完整。', 'The identity response is incomplete.'],
    ['已退出登录。', 'Signed out.'],
    ['本地已退出；服务端会话撤销失败，请检查网络。', 'Signed out locally. Remote revocation failed; check your connection.'],
    ['账户更新中，请稍后重试。', 'Account update in progress. Try again shortly.'],
    ['请先登录后设置密码。', 'Sign in before setting a password.'],
    // Sample views: overview.
    ['从已知证据出发，让每一次研究都有清晰的边界。', 'Start with known evidence and keep research boundaries clear.'],
    ['配置数据来源', 'Configure sources'],
    ['更好的判断，', 'Better judgment'],
    ['始于可信的研究过程。', 'starts with a traceable process.'],
    ['识别规则差异，检查盘口与成本，保留能被复核的每一步。', 'Review rules, inspect depth and costs, and preserve each step for review.'],
    ['查看市场档案', 'Explore saved markets'],
    ['本地历史样本', 'Local historical sample'],
    ['非实时市场数据', 'Not live market data'],
    ['历史候选市场', 'Historical candidates'],
    ['本地样本 · 不代表当前活跃', 'Local sample · not current activity'],
    ['预测市场路线', 'Observed prediction routes'],
    ['历史观察 · 并非交易次数', 'Historical observations · not trade count'],
    ['已验证可执行机会', 'Certified executable opportunities'],
    ['仅限样本所覆盖的回放范围', 'Limited to the replayed historical sample'],
    ['从证据开始', 'Start with evidence'],
    ['本地样本', 'Local sample'],
    ['先核对事件规则和数据质量，再研究盘口成本。缺失的依据保持未知。', 'Review rules and data quality before interpreting depth costs. Missing evidence stays unknown.'],
    ['查看', 'View'],
    ['跨平台规则', 'Cross-platform rules'],
    ['规则是否一致，需要逐情景审查', 'Review equivalence scenario by scenario'],
    ['来源与覆盖', 'Sources & coverage'],
    ['保留数据来源、时间和缺口', 'Preserve sources, timestamps and gaps'],
    ['研究输出', 'Research outputs'],
    ['导出当前历史摘要与来源清单', 'Export the current sample and source list'],
    ['关于当前样本', 'About this sample'],
    ['历史数据', 'Historical data'],
    ['以下数据来自随客户端提供的历史研究摘要。来源哈希用于标识文件，不能证明来源真实或策略盈利。', 'This bundled historical summary includes source hashes. Hashes identify files; they do not certify source truth or profitability.'],
    ['观察开始', 'Observation start'],
    ['观察结束', 'Observation end'],
    ['真实利润', 'Actual profit'],
    ['尚未验证', 'Unverified'],
    // Sample views: markets.
    ['研究从准确识别市场和规则开始。', 'Research begins with precise market identities and rules.'],
    ['导入研究摘要', 'Import baseline JSON'],
    ['历史样本', 'Historical sample'],
    ['这里展示已保存的候选，规则未认证，价格与状态不是实时数据。支持导入同格式的 Varnoke 基线 JSON。', 'Saved historical candidates; rules are unverified and prices are not live. Import compatible Varnoke baseline JSON.'],
    ['候选市场', 'Saved candidates'],
    ['搜索市场', 'Search markets'],
    ['搜索市场或标识', 'Search market or identifier'],
    ['市场', 'Market'],
    ['平台标识', 'Platform identifiers'],
    ['规则状态', 'Rule status'],
    ['已知研究提示', 'Research notes'],
    ['没有匹配的市场。', 'No matching markets.'],
    ['尚未认证', 'Uncertified'],
    ['冠军认定截止日期不同', 'Championship determination deadlines differ'],
    ['取消、延期、无结果赔付不同', 'Cancellation, postponement and no-result payouts differ'],
    ['会议取消、声明等待期不同', 'Meeting cancellation and statement waiting periods differ'],
    // Sample views: sources and reports.
    ['了解来源能力，并保持研究资料与账户权限分离。', 'Inspect source capabilities and keep research data separate from account permissions.'],
    ['预测市场', 'Prediction markets'],
    ['数字资产', 'Digital assets'],
    ['链上交易', 'On-chain quotes'],
    ['数据供应商', 'Data provider'],
    ['把已保存的观察与来源带走，让结论可以复查。', 'Export observations and sources for later review.'],
    ['历史研究摘要', 'Historical summary'],
    ['生成当前基线的可阅读报告，包括观察时间、规则状态和主要证据边界。', 'Export a readable baseline summary with times, rule status and evidence boundaries.'],
    ['导出 HTML 报告 →', 'Export sample HTML →'],
    ['结构化摘要', 'Structured summary'],
    ['导出当前基线及其来源哈希。文件不包含原始数据，因此不能单独完成全部复现。', 'Export the baseline and source hashes. This summary excludes raw evidence and cannot fully reproduce the study alone.'],
    ['导出 JSON 摘要 →', 'Export sample JSON →'],
    ['关于复现', 'About reproducibility'],
    // Sample messages.
    ['历史样本加载失败，可在市场档案中导入。', 'Could not load the sample. Import one in the market library.'],
    ['文件不是受支持的 Varnoke 基线 JSON。', 'This is not a supported Varnoke baseline JSON file.'],
    ['基线数据格式不正确。', 'Invalid baseline data format.'],
    ['文件不能超过 10 MB。', 'The file must be smaller than 10 MB.'],
    ['没有可导出的基线。', 'No baseline to export.'],
    // Caution texts of the source catalogue (English from the back end).
    ['规则、费用与个人奖励需要独立证据。', 'Rules, fees and personal rewards require separate evidence.'],
    ['公开接口与合约单位需要按当前可用性核验。', 'Public access and contract units are subject to current availability.'],
    ['异常结算与账户费用尚未认证。', 'Exceptional settlement and account fees are not certified.'],
    ['读取数据不代表账户具备交易资格。', 'Reading data does not establish account trading eligibility.'],
    ['资产单位与历史资金费覆盖需检查。', 'Asset units and historical funding coverage must be checked.'],
    ['部署者、指数、单位和交易时段各自保留。', 'Builder, index, units and sessions remain distinct.'],
    ['结果的父问题与结算语义需审查。', 'Outcome parent and settlement semantics require review.'],
    ['仅覆盖请求的品种，不认证账户费用或成交。', 'Only requested instruments; no account fee or fill certification.'],
    ['兑换报价不是订单簿，也不是已执行交易。', 'A swap quote is neither a CLOB nor an executed trade.'],
    ['参考来源，公司行动与生效日期需审查。', 'Reference source; corporate actions and effective dates require review.'],
    ['观测可能修订，尚不是认证的结算标签。', 'Observations may be revised and are not certified settlement labels.'],
    ['配置获授权的 HTTPS 端点和许可，不假设全平台覆盖。', 'Configure an authorized HTTPS endpoint and license. No assumed multi-platform coverage.'],
    ['按平台核实覆盖、授权与计费。', 'Per-platform coverage, auth and billing must be confirmed by the user.'],
    ['明确选择启用；账户标识敏感，其他场所证据可通过文件导入。', 'Explicit opt-in; account identity is sensitive. Other venue evidence can be imported.'],
  ];

  // Chinese messages that embed a value; English mode only, after the exact
  // pairs, first match wins. The captured text is inserted unchanged.
  const patterns = [
    [/^如果邮箱可接收邮件，验证码将发送至 ([\s\S]*)。$/, (v) => 'If the mailbox can receive email, a code will be sent to ' + v + '.'],
    [/^用户导入：([\s\S]*)（未独立校验）；仅在本次会话中使用。$/, (v) => 'Imported: ' + v + ' (not independently verified); this baseline remains session-only.'],
    [/^导入失败：([\s\S]*)$/, (v) => 'Import failed: ' + v],
    [/^服务请求失败（([\s\S]*)）。?$/, (v) => 'Service request failed (' + v + ').'],
  ];

  const dictionary = new Map();
  const reverse = new Map();
  for (const [zh, en] of pairs) {
    dictionary.set(zh, en);
    reverse.set(en, zh);
  }

  function readStoredLanguage() {
    try {
      return window.localStorage.getItem(STORAGE_KEY) === 'en' ? 'en' : 'zh';
    } catch (e) {
      return 'zh';
    }
  }

  let locale = readStoredLanguage();

  function t(text) {
    const value = String(text);
    if (locale !== 'en') return reverse.has(value) ? reverse.get(value) : value;
    if (dictionary.has(value)) return dictionary.get(value);
    for (const [rule, build] of patterns) {
      const match = rule.exec(value);
      if (match) return build(match[1]);
    }
    return value;
  }

  function L(en, zh) {
    return locale === 'en' ? en : zh;
  }

  // Per text node: the source text and the text this layer last wrote.
  const textRecords = new WeakMap();
  // Per element: attribute name -> record of the same shape.
  const attrRecords = new WeakMap();
  const TRANSLATED_ATTRS = ['placeholder', 'aria-label'];

  // Elements whose whole subtree is never translated: code, raw data, and
  // texts that come from the user or the back end (data-no-i18n).
  const SKIPPED_TAGS = new Set(['SCRIPT', 'STYLE', 'PRE', 'TEXTAREA']);
  function skippedElement(el) {
    return SKIPPED_TAGS.has(el.tagName) || el.classList.contains('raw-data') || el.hasAttribute('data-no-i18n');
  }

  function translateTextNode(node) {
    const current = node.nodeValue;
    let record = textRecords.get(node);
    if (!record || current !== record.written) {
      const trimmed = current.trim();
      record = { source: reverse.has(trimmed) ? reverse.get(trimmed) : current, written: null };
      textRecords.set(node, record);
    }
    const source = record.source;
    const core = source.trim();
    const start = source.indexOf(core);
    const lead = core ? source.slice(0, start) : source;
    const trail = core ? source.slice(start + core.length) : '';
    const result = core ? lead + t(core) + trail : source;
    record.written = result;
    if (result !== current) node.nodeValue = result;
  }

  function translateAttribute(el, name) {
    const current = el.getAttribute(name);
    let records = attrRecords.get(el);
    if (!records) {
      records = {};
      attrRecords.set(el, records);
    }
    let record = records[name];
    if (!record || current !== record.written) {
      record = { source: reverse.has(current) ? reverse.get(current) : current, written: null };
      records[name] = record;
    }
    const result = t(record.source);
    record.written = result;
    if (result !== current) el.setAttribute(name, result);
  }

  function apply() {
    const body = document.body;
    if (!body) return;
    // Skipped subtrees are left out whole, so the walk never enters them.
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode: (node) => (node.nodeType === Node.ELEMENT_NODE && skippedElement(node)
        ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
    });
    const texts = [];
    const labelled = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeType === Node.TEXT_NODE) texts.push(node);
      else if (node.hasAttribute('placeholder') || node.hasAttribute('aria-label')) labelled.push(node);
    }
    for (const node of texts) translateTextNode(node);
    for (const el of labelled) {
      for (const name of TRANSLATED_ATTRS) {
        if (el.hasAttribute(name)) translateAttribute(el, name);
      }
    }
    document.documentElement.setAttribute('lang', locale === 'en' ? 'en' : 'zh-CN');
    for (const toggle of document.querySelectorAll('.language-toggle')) {
      const text = locale === 'en' ? '中文' : 'English';
      const label = locale === 'en' ? '切换到中文' : 'Switch to English';
      if (toggle.textContent !== text) toggle.textContent = text;
      if (toggle.getAttribute('aria-label') !== label) toggle.setAttribute('aria-label', label);
    }
  }

  function set(value) {
    locale = value === 'en' ? 'en' : 'zh';
    try {
      window.localStorage.setItem(STORAGE_KEY, locale);
    } catch (e) {
      // Storage may be unavailable; the language still changes for this page.
    }
    apply();
    window.dispatchEvent(new Event('varnoke-language'));
  }

  function makeToggle(extraClass) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'language-toggle text-button' + (extraClass ? ' ' + extraClass : '');
    button.addEventListener('click', () => set(locale === 'en' ? 'zh' : 'en'));
    return button;
  }

  let scheduled = false;
  function scheduleApply() {
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(() => {
      scheduled = false;
      apply();
    });
  }

  function start() {
    const side = document.querySelector('#auth-screen .auth-side');
    if (side) side.insertBefore(makeToggle('auth-language'), side.firstChild);
    const actions = document.querySelector('#app .topbar-actions');
    if (actions) actions.appendChild(makeToggle(''));
    apply();
    new MutationObserver(scheduleApply).observe(document.body, {
      childList: true,
      subtree: true,
      characterData: true,
    });
  }

  window.ZorvI18n = Object.freeze({
    t,
    L,
    get locale() {
      return locale;
    },
    set,
  });

  // Deferred scripts run once the document is parsed, so the body exists.
  if (document.body) start();
  else document.addEventListener('DOMContentLoaded', start, { once: true });
})();
