// The research workspace: the frame shared by the research screens (views,
// navigation, the project bar, the status line, request discipline and
// reloading), the data center, the modules, tasks, reports and settings
// screens, and the sources and connections screen. Everything it shows comes
// from the `research` command; installs window.ZorvResearch.
(function () {
  'use strict';

  const L = (en, zh) => window.ZorvI18n.L(en, zh);
  const auth = window.ZorvAuth;
  const $ = (id) => document.getElementById(id);

  const kRunReloadDelayMs = 150;
  const kShownResultRows = 50;
  const kReportResults = 3;
  // Lines of one chunk of a raw block; research.css sizes an unseen chunk
  // at as many line heights.
  const kRawChunkLines = 1000;
  const kProfileNameChars = 100;
  const kBytesPerMiB = 1048576;
  const kMaxSafeInteger = 9007199254740991n;
  const CURRENT_NORMALIZATION = 'normalized-records-1';
  const LOCKING_CODES = ['research_login_required', 'identity_verification_unavailable', 'research_session_changed'];
  const RESEARCH_VIEWS = ['data', 'modules', 'tasks', 'settings'];

  // code -> [English, Chinese]
  const errorLabels = {
    research_login_required: ['Your session ended. Sign in to continue research.', '登录已失效，请重新登录后继续研究。'],
    identity_verification_unavailable: ['Cannot verify your session. Check the identity service and sign in again.', '无法校验会话，请检查身份服务并重新登录。'],
    untrusted_identity_service: ['This build only trusts the official identity service.', '此版本仅信任官方身份服务。'],
    weather_cohort_identity_incomplete: ['Station/model/label version or unit is missing.', '缺少站点、模型、标签版本或单位。'],
    conflicting_forecast_label_excluded: ['Conflicting forecast or label revisions excluded.', '冲突的预报或标签修订已排除。'],
    no_inputs_selected: ['Select at least one source object.', '请至少选择一份来源资料。'],
    no_compatible_records: ['No record types match this module.', '没有与该专项兼容的记录类型。'],
    synthetic_data: ['Synthetic example data', '合成示例数据'],
    input_preflight_failed: ['Inputs failed validation. Run Check inputs to inspect details.', '输入检查未通过，请点击检查输入查看详情。'],
    selected_source_not_in_project: ['A selected source is no longer in the active project.', '所选来源已不在当前项目中。'],
    module_disabled: ['Enable this module before preparing a new run.', '请先启用该专项再创建实验。'],
    module_awaiting_evidence: ['This module requires evidence that is not available yet.', '该专项所需证据尚未接入。'],
    combined_row_budget_exceeded: ['Selected records exceed the 100,000-row analysis budget.', '已选记录超过单次分析 10 万行预算。'],
    financial_parameters_require_decimal_strings: [
      'Enter financial parameters as quoted decimal strings, for example "100.25".',
      '金额和费率参数请填写带引号的十进制字符串，例如 "100.25"。'],
    source_rate_limit_cooldown: ['The source is cooling down after a rate limit. Existing evidence is retained.', '来源限流后正在冷却，已有证据已保留。'],
    connection_profile_source_mismatch: ['The connection profile does not match the selected source.', '连接配置与所选来源不一致。'],
    evaluation_time_required: ['Freeze an evaluation timestamp before reviewing fee evidence.', '请先冻结评估时间，再审查费用证据。'],
    source_referenced_by_frozen_task: [
      'This source is referenced by a frozen run. Export and explicitly remove the run before removing its source.',
      '已有冻结实验引用该资料。请先导出并显式移除相关实验，再移除来源。'],
    result_storage_budget_exceeded: ['The 100 MiB result budget is exhausted. Export and remove old runs to continue.', '研究结果已达 100 MiB 预算。请导出并移除旧实验后继续。'],
    reference_only_no_original: ['Only a reference is available; the original file is not present.', '仅有资料引用，未包含原始文件。'],
    missing_original_reference_only: [
      'Cannot replay: the project contains referenced-only evidence without its original files.',
      '无法重算：项目含仅引用型证据，缺少原始文件。'],
    source_normalization_version_mismatch: [
      'Normalization version differs. Re-import the original with the current version explicitly.',
      '标准化版本不一致，请使用当前版本显式重新导入原始文件。'],
    network_timeout: ['The source timed out. Try an explicitly configured proxy or import historical files.', '来源连接超时。可显式配置代理，或导入历史文件。'],
    connection_or_tls_error: ['Could not establish a connection or verify TLS. Check network and proxy settings.', '无法建立连接或验证 TLS，请检查网络与代理配置。'],
    source_configuration_required: ['Save the source configuration first.', '请先保存来源配置。'],
    request_budget_exceeded: ['The source request budget is exhausted.', '来源请求预算已用尽。'],
    source_paused: ['This source is paused.', '该来源已暂停。'],
    provider_domain_and_billing_consent_required: ['Confirm the provider domain and possible billing before connecting.', '连接前请确认供应商域名和可能的计费。'],
    secure_storage_write_failed: ['Could not save the credential to operating-system secure storage.', '无法将凭据保存到操作系统安全存储。'],
    account_consent_required: ['Explicit account-evidence consent is required.', '需要明确授权账户证据读取。'],
    task_not_runnable: ['This frozen task cannot run again. Create a new run.', '该冻结任务不能重复运行，请新建实验。'],
    file_budget_50mb_exceeded: ['The file exceeds the 50 MiB import budget.', '文件超过 50 MiB 导入预算。'],
    storage_budget_exceeded: ['The local object storage budget is exhausted.', '本地资料存储预算已用尽。'],
    package_hash_mismatch: ['The evidence package failed its hash check.', '证据包未通过哈希校验。'],
  };

  // Frozen parameters a new experiment starts with, per module.
  const defaults = {
    economics: {},
    history: { size: '100' },
    prediction: { size: '100' },
    rewards: { size: '100' },
    perps: { size: '1000' },
    ethfi: { account_consent: false, coverage_complete: false },
    xstocks: {},
    weather: {},
    negrisk: { total_cost: '0.9', total_fees: null, complete_outcome_space: false },
    combo: {},
  };

  const statusLabels = {
    prepared: ['Prepared', '待运行'],
    running: ['Running', '运行中'],
    paused: ['Paused — resume restarts frozen inputs', '已暂停 — 恢复时重算冻结输入'],
    completed: ['Completed', '已完成'],
    cancelled: ['Cancelled', '已取消'],
    restored: ['Restored reference', '已恢复引用'],
    failed: ['Failed', '失败'],
    interrupted: ['Interrupted', '已中断'],
  };

  // Result table labels of row members.
  const fieldLabels = {
    cohort: ['Evaluation cohort', '评估分组'],
    identity_complete: ['Cohort identity complete', '分组标识完整'],
    conflicting_labels: ['Excluded conflicting samples', '已排除的冲突样本'],
    refresh_status: ['Refresh status', '刷新状态'],
    observed_at: ['Observed at', '采集时间'],
    expires_at: ['Refresh deadline', '刷新期限'],
    effective_at: ['Effective from', '生效开始'],
    effective_until: ['Effective until', '生效截止'],
    effective_time_known: ['Effective time known', '生效时间已知'],
    review_projection_changed: ['Selected fee/reward fields changed', '已提取费用／奖励字段变化'],
    original_response_changed: ['Original response changed', '原始响应变化'],
    usable_for_certified_net_profit: ['Certified net-profit calculation available', '可用于认证净收益计算'],
    schema_coverage: ['Schema coverage', '字段覆盖'],
    scope: ['Applicable scope', '适用范围'],
    account_fee_certified: ['Account fee certified', '账户费用已认证'],
    pagination_complete: ['Pagination complete', '分页完整'],
    required_forward_days: ['Required forward days', '所需前向验证天数'],
    required_training_days_per_station: ['Training days / station', '每站训练天数'],
    flow_count: ['Cash flow count', '流水条数'],
    coverage_complete: ['Coverage complete (user asserted)', '覆盖完整（用户声明）'],
    asset: ['Asset', '资产'],
    quote_type: ['Quote type', '报价类型'],
    price: ['Price', '价格'],
    multiplier: ['Multiplier', '乘数'],
    per_underlying_unit: ['Price / underlying unit', '每单位标的价格'],
    fee_known: ['Fee known', '费用已知'],
    outcome: ['Outcome', '结果方向'],
    scenario: ['Scenario', '情景'],
    venue_a: ['Venue A', '平台 A'],
    venue_b: ['Venue B', '平台 B'],
    unit_interval: ['Unit / interval', '单位 / 周期'],
    start_ms: ['Start timestamp (ms)', '开始时间戳（毫秒）'],
    end_ms: ['End timestamp (ms)', '结束时间戳（毫秒）'],
    daily_pool: ['Daily market pool', '每日市场奖池'],
    minimum_size: ['Minimum size', '最低数量'],
    maximum_spread: ['Maximum spread', '最大价差'],
    venue: ['Venue', '平台'],
    market_id: ['Market', '市场'],
    unit: ['Unit', '单位'],
    size: ['Size', '规模'],
    buy_cost: ['Buy cost', '买入成本'],
    sell_proceeds: ['Sell proceeds', '卖出所得'],
    roundtrip_spread: ['Roundtrip spread cost', '往返价差成本'],
    known_fee_cost: ['Known fee cost', '已知费用成本'],
    fees_known: ['Fees known', '费用已知'],
    depth_sufficient: ['Depth sufficient', '深度充足'],
    rule_equivalence: ['Rule equivalence', '规则等价性'],
    historical_rate_difference: ['Historical rate difference', '历史费率差'],
    notional_scenario: ['Notional scenario', '名义本金情景'],
    matched_periods: ['Matched funding periods', '匹配资金费周期'],
    unmatched_periods: ['Unmatched periods', '未匹配周期'],
    residual: ['Unexplained cash residual', '未解释现金差额'],
    signed_flows: ['Signed cash flows', '带方向的现金流水'],
    opening_balance: ['Opening balance', '期初余额'],
    closing_balance: ['Closing balance', '期末余额'],
    brier_score: ['Brier score', 'Brier 评分'],
    valid_labels: ['Valid labels', '有效标签数'],
    predictive_edge_proven: ['Predictive edge proven', '预测优势已证明'],
    gross_payout: ['Gross payout', '总支付'],
    net_scenario: ['Net scenario', '净支付情景'],
    personal_reward: ['Personal reward', '个人奖励'],
  };

  // Chinese texts of the quality events the kernel and the modules emit.
  const qualityZh = {
    'Synthetic illustrative records are included. This run is not historical market evidence.': '包含合成示例记录，该实验不是历史市场证据。',
    book_identity_or_unit_missing: '订单簿标识或单位缺失',
    source_time_missing_or_negative: '缺少来源时间',
    funding_rate_or_time_missing: '缺少资金费率或时间',
    funding_asset_unit_interval_missing: '缺少资金费资产、单位或周期',
    forecast_label_or_issue_time_missing: '缺少预报、标签或发布时间',
    invalid_or_leaky_forecast_label: '预报标签无效，或存在使用未来信息的问题',
    quote_or_multiplier_missing: '缺少报价或乘数',
    cash_identity_or_open_close_missing: '缺少现金账户标识、单位或期初期末快照',
    'No compatible records. Import the documented normalized schema or collect a supported source operation.': '没有兼容记录。请导入文档中的标准格式，或采集受支持的来源操作。',
    'Snapshot/delta replay is a cost scenario; compact data does not prove continuous event order or queue fills.': '快照 / 增量回放是成本情景，compact 数据不能证明连续事件顺序或排队成交。',
    'Matching titles do not certify event equivalence; review rules and exceptional payouts. No executable arbitrage is certified.': '标题匹配不能证明事件等价，需审查规则和异常支付，不认证可执行套利。',
    'Only matching funding timestamps/intervals are compared; no claim of future funding, atomic fills or net profit. Fees, FX, basis, collateral and margin require separate evidence.': '仅比较相同时间与周期的资金费，不证明未来资金费、原子成交或净利润。费用、汇率、基差、抵押与保证金需另行核验。',
    'A reconciled cash equation is not proof of two-leg trading profit. Missing pages and unclassified cash flows remain unknown.': '现金等式核对通过不证明双腿交易利润，缺页和未分类流水保持未知。',
    'DEX quotes and exchange order books retain different semantics. FX, corporate actions, quote timing and non-atomic execution are not certified.': 'DEX 报价与交易所订单簿语义不同，汇率、公司行动、报价时间和非原子执行未认证。',
    'Market reward pools are not personal earnings; inventory exit is a depth scenario. Competition, eligibility and fees remain separate.': '奖池不是个人收益，库存退出是深度情景，竞争、资格和费用需单独研究。',
  };
  const qualityPrefixesZh = [
    ['crossed_book:', '交叉盘口，已阻止成本计算：'],
    ['delta_before_snapshot:', '缺少初始化快照：'],
    ['time_reversal:', '时间倒退：'],
  ];

  // Display names of source operations.
  const opNames = {
    fee_schedule: ['Market fee curve & rewards', '市场费率曲线与奖励'],
    fees: ['Fee parameters', '费用参数'],
    series: ['Series fee & rules', '系列费用与规则'],
    fee_changes: ['Scheduled fee changes', '计划费用变更'],
    incentives: ['Incentive programs', '激励计划'],
    user_fees: ['Account fee schedule (explicit consent)', '账户费率（需明确授权）'],
    catalog: ['Catalog', '目录'],
    market: ['Market & rules', '市场与规则'],
    book: ['Order book', '订单簿'],
    rewards: ['Reward conditions', '奖励条件'],
    tickers: ['Tickers', '行情'],
    funding: ['Historical funding', '历史资金费'],
    deployers: ['Deployers', '部署者'],
    trades: ['Recent trades', '近期成交'],
    mint: ['Token metadata', '代币信息'],
    quote: ['Read-only swap quote', '只读兑换报价'],
    asset: ['Issuer asset metadata', '发行方资产信息'],
    multiplier: ['Issuer multiplier', '发行方乘数'],
    station: ['Station metadata', '站点信息'],
    observations: ['Station observations', '站点观测'],
    forecast: ['Ensemble forecast', '集合预报'],
    provider: ['Configured provider JSON GET', '供应商 JSON GET'],
    provider_file: ['Download an authorized data file', '下载授权数据文件'],
    account: ['Account snapshot', '账户快照'],
    funding_ledger: ['Account funding ledger', '账户资金费流水'],
  };

  // Parameters of a new connection profile, by source id; times taken at start.
  const presets = (() => {
    const now = Date.now();
    const compact = { market_id: '', outcome: 'YES', unit: 'outcome_token' };
    return {
      poly: { market: '', token: '' },
      poly_perps: { market: '', start: '', end: '' },
      kalshi: { market: '', series: '', economics_ttl_seconds: 900 },
      kalshi_perps: { market: '', start: '', end: '' },
      hl: { account: '', account_consent: false, economics_ttl_seconds: 900, market: 'BTC', start: String(now - 86400000), end: String(now) },
      hip3: { dex: '', market: '', start: '', end: '' },
      hl_outcomes: { market: '#14730' },
      kraken: { market: 'SPYxUSD' },
      raydium: { mint: '', input_mint: '', output_mint: '', amount: '1000000', slippage_bps: '50' },
      xstocks: { market: 'SPYx' },
      noaa: { station: 'KNYC' },
      open_meteo: { latitude: '40.71', longitude: '-74.01' },
      marketlens: {
        endpoint: '', confirmed_domain: '', license: 'unknown', billing_consent: false, file_format: 'parquet',
        profile: 'marketlens_compact', venue: 'poly', constants: compact,
      },
      pmxt: { endpoint: '', confirmed_domain: '', license: 'unknown', billing_consent: false },
      ethfi_account: { account: '', start: '', account_consent: false },
    };
  })();

  // ---- small helpers ----
  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = text;
    return node;
  }

  // An element whose text comes from the user or the back end: the
  // translation layer leaves it as it is.
  function dataEl(tag, className, text) {
    const node = el(tag, className, text);
    node.setAttribute('data-no-i18n', '');
    return node;
  }

  function button(className, text, onClick) {
    const node = el('button', className, text);
    node.type = 'button';
    if (onClick) node.addEventListener('click', onClick);
    return node;
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function list(value) {
    return Array.isArray(value) ? value : [];
  }

  function has(table, key) {
    return typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key);
  }

  function pick(pair) {
    return L(pair[0], pair[1]);
  }

  function pretty(value) {
    return JSON.stringify(value, null, 2);
  }

  function textOr(value, fallback) {
    return typeof value === 'string' || typeof value === 'number' ? String(value) : fallback;
  }

  function messageOf(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function hasBridge() {
    return !!(window.varnoke && typeof window.varnoke.invoke === 'function');
  }

  // A failure made by the page itself, shown in the language of the moment.
  function pageError(en, zh) {
    const error = new Error(L(en, zh));
    error.pair = [en, zh];
    return error;
  }

  // The user text for a failure; the back end rejects with plain code strings.
  function human(error) {
    if (error && Array.isArray(error.pair)) return pick(error.pair);
    const code = error && typeof error.message === 'string' ? error.message : String(error);
    if (has(errorLabels, code)) return pick(errorLabels[code]);
    if (code.startsWith('http_')) return L('Upstream HTTP status: ', '上游 HTTP 状态：') + code.slice(5);
    if (code.startsWith('missing_parameter:')) {
      const rest = code.slice('missing_parameter:'.length);
      const end = rest.indexOf(':');
      return L('Missing parameter: ', '缺少参数：') + (end < 0 ? rest : rest.slice(0, end));
    }
    // The back end rejects with plain strings, shown as they are; an Error
    // made in the page (the sign-in script's messages) is translated.
    return typeof error === 'string' ? code : window.ZorvI18n.t(code);
  }

  function quality(event) {
    const text = String(event);
    if (has(errorLabels, text)) return pick(errorLabels[text]);
    if (window.ZorvI18n.locale === 'en') return text;
    if (has(qualityZh, text)) return qualityZh[text];
    for (const [prefix, lead] of qualityPrefixesZh) {
      if (text.startsWith(prefix)) return lead + text.slice(prefix.length);
    }
    return text;
  }

  function fieldLabel(key) {
    return has(fieldLabels, key) ? pick(fieldLabels[key]) : key;
  }

  // ---- page state (memory only) ----
  let state = null;
  let registry = { sources: [], modules: [] };
  let selectedSource = 'poly';
  let selectedModule = 'history';
  let working = false;
  const selectedProfiles = new Map(); // source id -> profile id
  const experimentInputs = new Map(); // project + NUL + module -> [object id]
  let principal = null;
  let reloadSerial = 0; // every reload takes the next number; only the newest is applied
  let currentView = null; // the research view shown, or null
  let statusRender = null; // () => the status line's text
  let statusFailed = false; // whether the status line shows a failure
  let statusSerial = 0; // counts the texts set, so a reload can tell whether another one came meanwhile
  // What a language change keeps and a reload forgets.
  let review = null; // the preflight plan shown in the experiment panel
  const openPreviews = new Map(); // object id -> preview text
  let pendingSelection = null; // { key, chosen } of the experiment panel on screen
  let reportTables = []; // functions that put the row tables of the reports' result views in place
  // What the user set in the import form, and whether its settings panel is
  // open, kept across rebuilds until the active project changes or the user
  // signs out: { project, open, values }, the values as the controls hold
  // them (JSON texts as typed).
  let importSettings = null;
  let importForms = 0; // counts the import forms built; only the newest one keeps its values

  // ---- status line ----
  function renderStatus() {
    const line = $('research-status');
    if (line) line.textContent = statusRender ? statusRender() : '';
  }

  function setStatus(render, failed) {
    statusRender = typeof render === 'function' ? render : (render ? () => render : null);
    statusFailed = failed === true;
    statusSerial += 1;
    renderStatus();
  }

  function statusPair(en, zh) {
    setStatus(() => L(en, zh));
  }

  function showFailure(error) {
    if (!auth.user) return;
    setStatus(() => human(error), true);
  }

  // ---- the research command ----
  // `options` go to the bridge as they are: {reply: 'outcome'} when only
  // whether the call succeeded is read, so that its value stays behind.
  async function call(action, payload, options) {
    if (!auth.user) throw pageError('Sign in to use research tools.', '请登录后使用研究功能。');
    if (!hasBridge()) throw pageError('Open the desktop application to use the local research kernel.', '请在桌面客户端中使用本地研究内核。');
    const epoch = auth.epoch;
    try {
      return await window.varnoke.invoke('research', { action, payload: payload === undefined ? {} : payload }, options);
    } catch (error) {
      const text = messageOf(error);
      if (LOCKING_CODES.some((code) => text.includes(code)) && auth.epoch === epoch) auth.lock();
      throw error;
    }
  }

  // Runs one user action: one at a time, after the research check, with the
  // working mark in the status line. An action that sets no status of its own
  // puts back what was shown before, unless that was a failure: the line
  // never shows an old failure after a success. Answers false when the
  // action was ignored; `onStart`, when given, runs as soon as it is taken.
  async function perform(work, onStart) {
    if (!auth.user) {
      auth.openSignIn();
      return false;
    }
    if (working) return false;
    working = true;
    if (onStart) onStart();
    const before = statusFailed ? null : statusRender;
    const workingText = () => L('Working…', '正在处理…');
    setStatus(workingText);
    try {
      await auth.requireResearch();
      await work();
      if (statusRender === workingText) setStatus(before);
    } catch (error) {
      showFailure(error);
    } finally {
      working = false;
    }
    return true;
  }

  // ---- form controls ----
  function field(labelText, control) {
    const label = el('label', 'field');
    label.append(el('span', 'field-label', labelText), control);
    return label;
  }

  function textInput(value, type) {
    const input = el('input');
    input.type = type || 'text';
    input.value = value === undefined || value === null ? '' : String(value);
    input.spellcheck = false;
    return input;
  }

  function numberInput(value, min, max) {
    const input = textInput(value, 'number');
    input.min = String(min);
    input.max = String(max);
    input.step = '1';
    return input;
  }

  function checkbox(labelText, checked) {
    const label = el('label', 'check');
    const box = el('input');
    box.type = 'checkbox';
    box.checked = !!checked;
    const text = el('span', null, labelText);
    label.append(box, text);
    return { label, box, text };
  }

  function select(options, chosen) {
    const node = el('select');
    // Option labels are data (project and profile names) or already in the current language.
    for (const [value, text] of options) {
      const option = dataEl('option', null, text);
      option.value = value;
      node.append(option);
    }
    if (options.some(([value]) => value === chosen)) node.value = chosen;
    return node;
  }

  function jsonArea(value) {
    const area = el('textarea', 'json-area');
    area.spellcheck = false;
    area.rows = 5;
    area.value = typeof value === 'string' ? value : pretty(value);
    return area;
  }

  // A JSON text area's value. Numbers with a fraction or an exponent, and
  // integers beyond the safe range, are refused: they would lose precision.
  function parse(area) {
    const raw = area.value.trim() === '' ? '{}' : area.value;
    let value;
    try {
      value = JSON.parse(raw);
    } catch (e) {
      throw pageError('Invalid JSON parameters.', 'JSON 参数格式不正确。');
    }
    const number = /-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/y;
    for (let i = 0; i < raw.length;) {
      const c = raw[i];
      if (c === '"') {
        i += 1;
        while (i < raw.length && raw[i] !== '"') i += raw[i] === '\\' ? 2 : 1;
        i += 1;
      } else if (c === '-' || (c >= '0' && c <= '9')) {
        number.lastIndex = i;
        const m = number.exec(raw);
        const magnitude = BigInt(m[0].replace(/^-/, '').replace(/[.eE].*$/, ''));
        if (m[1] || m[2] || magnitude > kMaxSafeInteger) {
          throw pageError('Use quoted decimal strings; numeric literals must be safe integers.',
            '小数和大整数请使用带引号的字符串，避免参数精度损失。');
        }
        i = number.lastIndex;
      } else {
        i += 1;
      }
    }
    return value;
  }

  function heading(eyebrow, title, description) {
    const head = el('div', 'view-head');
    const block = el('div');
    block.append(el('p', 'eyebrow', eyebrow), el('h1', 'view-title', title), el('p', 'view-intro', description));
    head.append(block);
    return head;
  }

  function caution(text, fromData) {
    return (fromData ? dataEl : el)('p', 'caution', text);
  }

  function panel(className, title) {
    const node = el('section', 'panel' + (className ? ' ' + className : ''));
    if (title) node.append(el('h3', null, title));
    return node;
  }

  function collapsible(summary, className) {
    const details = el('details', className || 'collapsible');
    details.append(el('summary', null, summary));
    return details;
  }

  // A collapsible block whose content `build` makes when the block is first
  // opened: collapsed results cost nothing, and a rebuild drops what was built.
  const unbuilt = new WeakMap(); // details element -> build function
  function lazyCollapsible(summary, build) {
    const details = collapsible(summary);
    unbuilt.set(details, build);
    // The content is made before the summary's click opens the block, and for
    // any other way of opening it (the toggle event comes later).
    details.firstChild.addEventListener('click', () => fillCollapsible(details));
    details.addEventListener('toggle', () => {
      if (details.open) fillCollapsible(details);
    });
    return details;
  }

  function fillCollapsible(details) {
    const build = unbuilt.get(details);
    if (!build) return;
    unbuilt.delete(details);
    details.append(build());
  }

  function rawBlock(text) {
    return el('pre', 'raw-data', text);
  }

  // The same block for a text of any length: its full chunks of
  // kRawChunkLines lines, split at line ends, are laid out only when they
  // come near the view (research.css), so opening a result of many megabytes
  // lays out a few thousand lines. The rest follows as plain text (a short
  // text is only that). The text stays whole, selectable and searchable.
  function chunkedRawBlock(text) {
    const block = el('pre', 'raw-data');
    let start = 0;
    for (;;) {
      let end = start;
      for (let lines = 0; lines < kRawChunkLines && end >= 0; lines += 1) {
        const next = text.indexOf('\n', end);
        end = next < 0 ? -1 : next + 1;
      }
      if (end < 0 || end === text.length) break;
      block.append(el('span', 'raw-chunk', text.slice(start, end)));
      start = end;
    }
    if (start < text.length) block.append(text.slice(start));
    return block;
  }

  // ---- frame ----
  const NAV_LABELS = {
    data: ['Data center', '数据中心'],
    modules: ['Research modules', '研究专项'],
    tasks: ['Experiments & tasks', '实验与任务'],
    settings: ['Settings', '设置'],
  };
  const navButtons = {};

  function navButton(name, number) {
    const node = button('nav-item');
    node.setAttribute('data-workview', name);
    node.append(el('span', 'nav-num', number), el('span', 'nav-text', pick(NAV_LABELS[name])));
    node.addEventListener('click', () => view(name));
    navButtons[name] = node;
    return node;
  }

  function relabelNav() {
    for (const name of RESEARCH_VIEWS) {
      navButtons[name].querySelector('.nav-text').textContent = pick(NAV_LABELS[name]);
    }
    if (currentView && has(NAV_LABELS, currentView)) $('breadcrumb').textContent = pick(NAV_LABELS[currentView]);
  }

  function construct() {
    const nav = document.querySelector('#app .nav');
    const reports = nav.querySelector('[data-view="reports"]');
    reports.querySelector('.nav-num').textContent = '07';
    nav.insertBefore(navButton('data', '04'), reports);
    nav.insertBefore(navButton('modules', '05'), reports);
    nav.insertBefore(navButton('tasks', '06'), reports);
    nav.append(navButton('settings', '08'));

    const content = document.querySelector('#app .content');
    for (const name of RESEARCH_VIEWS) {
      const section = el('section', 'view');
      section.id = 'view-' + name;
      section.hidden = true;
      content.append(section);
    }
    const picker = el('div', 'workspace-picker');
    picker.id = 'workspace-picker';
    const status = el('p', 'research-status');
    status.id = 'research-status';
    status.setAttribute('role', 'status');
    status.setAttribute('aria-live', 'polite');
    // Its texts are drawn in the current language by renderStatus.
    status.setAttribute('data-no-i18n', '');
    content.insertBefore(status, content.firstChild);
    content.insertBefore(picker, status);
    const print = el('section', 'print-report');
    print.id = 'print-report';
    document.body.append(print);
    const reportsView = $('view-reports');
    new MutationObserver(() => {
      if (!reportsView.hidden) fillReportTables();
    }).observe(reportsView, { attributes: true, attributeFilter: ['hidden'] });

    // The static views' buttons close the research views.
    document.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target.closest('[data-view], [data-go]') : null;
      if (!target || target.hasAttribute('data-workview')) return;
      currentView = null;
      for (const name of RESEARCH_VIEWS) {
        navButtons[name].classList.remove('active');
        navButtons[name].removeAttribute('aria-current');
        $('view-' + name).hidden = true;
      }
    });
  }

  // Opens a research view by name; it does not check the sign-in.
  function view(name) {
    const target = $('view-' + name);
    if (!target || !target.classList.contains('view')) return;
    for (const section of document.querySelectorAll('#app .view')) section.hidden = section !== target;
    for (const node of document.querySelectorAll('#app .nav [data-view], #app .nav [data-workview]')) {
      const key = node.getAttribute('data-workview') || node.getAttribute('data-view');
      const active = key === name;
      node.classList.toggle('active', active);
      if (active) node.setAttribute('aria-current', 'page');
      else node.removeAttribute('aria-current');
    }
    currentView = has(NAV_LABELS, name) ? name : null;
    if (currentView) $('breadcrumb').textContent = pick(NAV_LABELS[name]);
    if (name === 'modules') keepSelection();
  }

  function showPreview() {
    for (const name of RESEARCH_VIEWS) {
      const section = $('view-' + name);
      section.replaceChildren(
        heading('DESKTOP', L('Desktop research kernel', '桌面研究内核'),
          L('Local data, source connections and analysis run in the desktop client on this computer.',
            '本地资料、来源连接和分析在本机的桌面客户端中运行。')));
      if (name === 'settings') window.ZorvPasswordSettings.mount(section);
    }
    statusPair('Browser preview. Open the desktop client for local data, source connections and analysis.',
      '浏览器预览模式。请打开桌面客户端使用本地资料、来源连接和分析。');
  }

  function clearScreens() {
    for (const name of RESEARCH_VIEWS) $('view-' + name).replaceChildren();
    if (hasBridge()) {
      $('view-sources').replaceChildren();
      $('view-reports').replaceChildren();
    }
    $('workspace-picker').replaceChildren();
    $('print-report').replaceChildren();
    reportTables = [];
    setStatus(null);
  }

  // Reloads the snapshot and rebuilds every research screen. Only the newest
  // reload is applied: an older answer arriving late is dropped.
  async function refresh() {
    if (!auth.user) return;
    const epoch = auth.epoch;
    if (!hasBridge()) {
      showPreview();
      return;
    }
    reloadSerial += 1;
    const serial = reloadSerial;
    const statusAtStart = statusSerial;
    const answer = await call('state', {});
    if (serial !== reloadSerial || auth.epoch !== epoch || !auth.user) return;
    state = isObject(answer) ? answer : {};
    review = null;
    openPreviews.clear();
    rebuild();
    // A text set while this reload ran (an action's own result, whose reload
    // this one overtook) stays.
    if (statusSerial !== statusAtStart) return;
    statusPair('Local library ready. Sources are collected only when you explicitly request them.',
      '本地资料库已就绪。只有主动请求时才会采集来源。');
  }

  function rebuild() {
    if (!state) return;
    buildProjectBar();
    buildSources();
    buildDataCenter();
    buildModules();
    buildTasks();
    buildReports();
    buildSettings();
    relabelNav();
  }

  // Values typed into the research forms, in document order.
  const FORM_CONTROLS = '#app .research-form input, #app .research-form select, #app .research-form textarea, #project-form input';

  // A block inside a closed one is left out of what is remembered: after a
  // rebuild a closed block has not built its content, so the blocks that a
  // rebuild makes again, in document order, are exactly those remembered.
  const insideClosed = (block) => block.parentElement.closest('details:not([open])') !== null;

  function rememberForms() {
    return {
      controls: [...document.querySelectorAll(FORM_CONTROLS)].map((c) => (c.type === 'checkbox' ? c.checked : c.value)),
      open: [...document.querySelectorAll('#app .content details')].filter((d) => !insideClosed(d)).map((d) => d.open),
    };
  }

  function restoreForms(saved) {
    const controls = document.querySelectorAll(FORM_CONTROLS);
    saved.controls.forEach((value, i) => {
      const control = controls[i];
      if (!control) return;
      if (control.type === 'checkbox') control.checked = value;
      else control.value = value;
    });
    // A live list: a block opened here builds its content, and the blocks
    // nested in it join the list right after it, as they were remembered.
    const details = document.querySelector('#app .content').getElementsByTagName('details');
    saved.open.forEach((open, i) => {
      const block = details[i];
      if (!block) return;
      if (open) fillCollapsible(block);
      block.open = open;
    });
  }

  // ---- project bar ----
  // While the chosen project's snapshot is on its way, the screens still
  // hold the previous project's: their project-bound parts (figures, objects,
  // the experiment panel, tasks, result views) are hidden meanwhile, so that
  // none claims anything of the chosen project, such as having no tasks.
  function showProjectPending(pending) {
    document.querySelector('#app .content').classList.toggle('project-pending', pending);
  }

  function buildProjectBar() {
    const bar = $('workspace-picker');
    const label = el('span', 'picker-label', L('LOCAL PROJECT', '本地项目'));
    const projects = list(state.projects).filter(isObject);
    const chooser = select(projects.map((p) => [String(p.id), textOr(p.name, String(p.id))]), state.active_project);
    chooser.setAttribute('aria-label', L('Active research project', '当前研究项目'));
    chooser.addEventListener('change', async () => {
      const id = chooser.value;
      const started = await perform(async () => {
        // Its answer is the snapshot the reload fetches again.
        await call('project_activate', { id }, { reply: 'outcome' });
        await refresh();
      }, () => showProjectPending(true));
      showProjectPending(false);
      if (!started) chooser.value = state ? String(state.active_project) : '';
    });
    const form = el('form', 'project-form');
    form.id = 'project-form';
    const name = textInput('');
    name.required = true;
    name.maxLength = 100;
    name.placeholder = L('New project name', '新项目名称');
    const create = el('button', 'secondary-button', L('Create', '新建'));
    create.type = 'submit';
    form.append(name, create);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const text = name.value;
      perform(async () => {
        await call('project_create', { name: text });
        await refresh();
      });
    });
    bar.replaceChildren(label, chooser, form, el('span', 'pill', L('Local · read-only research', '本地 · 只读研究')));
  }

  // ---- data center ----
  function figure(label, value) {
    const node = el('div', 'panel figure');
    node.append(el('span', 'figure-label', label), el('strong', 'figure-value', value));
    return node;
  }

  function mib(bytes) {
    const n = typeof bytes === 'number' && Number.isFinite(bytes) ? bytes : 0;
    return (n / kBytesPerMiB).toFixed(2) + ' MiB';
  }

  function buildImportForm() {
    const project = String(state.active_project);
    importForms += 1;
    const serial = importForms;
    if (importSettings && importSettings.project !== project) importSettings = null;
    const kept = importSettings ? importSettings.values : null;
    const details = collapsible(L('Import settings & field mapping', '导入设置与字段映射'), 'panel collapsible');
    details.open = importSettings ? importSettings.open : false;
    const form = el('div', 'research-form import-form');
    const profile = select([
      ['normalized', L('Normalized records / explicit mapping', '标准化记录 / 显式映射')],
      ['marketlens_compact', L('Marketlens compact order books', 'Marketlens compact 盘口')],
    ], kept ? kept.profile : 'normalized');
    const venue = textInput(kept ? kept.venue : 'user_import');
    const provider = textInput(kept ? kept.provider : 'user_file');
    const license = select([
      ['unknown', L('References only', '仅引用')],
      ['user_owned', L('User-owned / redistribution allowed', '用户拥有 / 允许再分发')],
      ['redistributable', L('Redistribution permitted', '允许再分发')],
    ], kept ? kept.license : 'unknown');
    const mapping = jsonArea(kept ? kept.mapping : {});
    const constants = jsonArea(kept ? kept.constants : {});
    const example = JSON.stringify({ kind: 'funding', unit: 'USD', interval: '1h' });
    const sensitive = checkbox(L('Contains private account or personal evidence (raw export disabled)',
      '包含私密账户或个人证据（禁用原文导出）'), kept ? kept.sensitive : false);
    profile.addEventListener('change', () => {
      if (profile.value !== 'marketlens_compact') return;
      venue.value = 'poly';
      provider.value = 'Marketlens';
      constants.value = pretty({ market_id: '', outcome: 'YES', unit: 'outcome_token' });
    });
    // Every change, the profile's own settings included (its handler runs
    // first), and every opening or closing of the panel is kept for the next
    // rebuild of the form. A form being replaced keeps nothing: removing a
    // focused field sends its change event then, and the values it holds may
    // belong to the project that was switched away from.
    const keep = () => {
      if (serial !== importForms) return;
      importSettings = {
        project,
        open: details.open,
        values: {
          profile: profile.value,
          venue: venue.value,
          provider: provider.value,
          license: license.value,
          mapping: mapping.value,
          constants: constants.value,
          sensitive: sensitive.box.checked,
        },
      };
    };
    form.addEventListener('input', keep);
    form.addEventListener('change', keep);
    details.addEventListener('toggle', keep);
    form.append(
      field(L('Import profile', '导入格式'), profile),
      field(L('Venue / source identifier', '平台 / 来源标识'), venue),
      field(L('Actual provider', '实际供应商'), provider),
      field(L('Export license', '导出许可'), license),
      field(L('Mapping: normalized field → input column', '字段映射：标准字段 → 输入列'), mapping),
      field(L('Explicit constants, e.g. ', '显式常量，例如 ') + example, constants),
      sensitive.label);
    details.append(form);
    const read = () => ({
      profile: profile.value,
      venue: venue.value,
      provider: provider.value,
      license: license.value,
      mapping: parse(mapping),
      constants: parse(constants),
      sensitive: sensitive.box.checked,
    });
    return { node: details, read };
  }

  function objectRow(object) {
    const meta = isObject(object.meta) ? object.meta : {};
    const id = String(object.object_id);
    const row = el('div', 'object-row');
    row.setAttribute('data-object-id', id);
    const part = (value) => textOr(value, '—');
    row.append(
      dataEl('strong', 'object-name', textOr(object.name, id)),
      dataEl('p', 'object-meta', [part(meta.provider), part(meta.venue), part(meta.source_type),
        textOr(object.row_count, '0') + ' ' + L('records', '条记录')].join(' · ')),
      dataEl('p', 'object-hash', 'SHA-256: ' + textOr(object.sha256, '—')),
      dataEl('p', 'object-meta', L('License: ', '许可：') + textOr(meta.license, 'unknown') + ' · ' +
        L('Received: ', '接收：') + textOr(meta.received_at, textOr(object.created_at, '—'))));
    const referenceOnly = meta.reference_only === true;
    if (referenceOnly) row.append(caution(L('REFERENCE ONLY — original file unavailable', '仅引用 — 原始文件不可用')));
    if (meta.provider === 'synthetic_fixture') row.append(caution(L('SYNTHETIC DATA — NOT MARKET EVIDENCE', '合成数据 — 不是市场证据')));
    if (meta.normalized_version !== CURRENT_NORMALIZATION && !referenceOnly) {
      const upgrade = el('div', 'row-actions');
      upgrade.append(button('secondary-button', L('Verify original & create current normalization', '校验原文并生成新标准化版本'), () => {
        perform(async () => {
          const answer = await call('object_upgrade', { id });
          await refresh();
          if (isObject(answer) && answer.normalized_records_changed === true) {
            statusPair('New version differs; review the records. Frozen results are preserved.', '新版本记录有变化，请检查。原冻结结果已保留。');
          } else {
            statusPair('Original verified; new normalization saved. Frozen results are preserved.', '原文已校验并保存新标准化版本，原冻结结果已保留。');
          }
        });
      }));
      row.append(upgrade);
    }
    if (meta.expires_at !== undefined && meta.expires_at !== null) {
      const at = textOr(meta.expires_at, JSON.stringify(meta.expires_at));
      const expired = Date.parse(at) <= Date.now();
      row.append(caution((expired ? L('Expired — refresh required. ', '已过期 — 需要刷新。') : L('Refresh deadline: ', '刷新期限：')) +
        at + ' · ' + L('Effective time and account applicability still require verification.', '仍需核验生效时间和账户适用性。'), true));
    }
    const actions = el('div', 'row-actions');
    actions.append(button('secondary-button', L('Remove local copy', '移除本地副本'), () => {
      perform(async () => {
        if (!window.confirm(L('Remove this source copy from the current project? Your original imported file is not deleted. Frozen runs prevent removal.',
          '从当前项目移除此资料副本？不会删除原导入文件。已有冻结任务引用时会阻止移除。'))) return;
        await call('object_remove', { id });
        await refresh();
      });
    }));
    const block = rawBlock(openPreviews.has(id) ? openPreviews.get(id) : '');
    block.hidden = !openPreviews.has(id);
    actions.append(button('text-button preview-toggle', L('Preview normalized records', '预览标准化记录'), () => {
      if (!block.hidden) {
        block.hidden = true;
        openPreviews.delete(id);
        return;
      }
      perform(async () => {
        const answer = await call('object_preview', { id });
        const exact = isObject(answer) && typeof answer.records_exact_json === 'string' ? answer.records_exact_json : '';
        block.textContent = exact !== '' ? exact : pretty(answer);
        block.hidden = false;
        openPreviews.set(id, block.textContent);
      });
    }));
    row.append(actions, block);
    return row;
  }

  function buildDataCenter() {
    const objects = list(state.objects).filter(isObject);
    const figures = el('div', 'research-grid figures project-bound');
    figures.append(
      figure(L('Source objects', '来源资料'), String(objects.length)),
      figure(L('Frozen tasks', '冻结任务'), String(list(state.tasks).length)),
      figure(L('Stored source bytes', '已存来源字节'), mib(state.storage_bytes)));
    const form = buildImportForm();
    const toolbar = el('div', 'toolbar');
    toolbar.append(
      button('primary-button', L('Import JSON / JSONL / CSV / Parquet / ZIP', '导入 JSON / JSONL / CSV / Parquet / ZIP'), () => {
        perform(async () => {
          // The locale titles the chooser; the back end reads the rest as the import options.
          const answer = await call('import', { ...form.read(), locale: window.ZorvI18n.locale });
          await refresh();
          if (!(isObject(answer) && answer.cancelled === true)) {
            statusPair('Import completed. Raw objects are hashed; source truth is not independently verified.',
              '导入完成。已计算原文哈希，但未独立验证来源真实性。');
          }
        });
      }),
      button('secondary-button', L('Load a clearly synthetic example', '加载明确标记的合成示例'), () => {
        perform(async () => {
          await call('load_example', {});
          await refresh();
          statusPair('SYNTHETIC EXAMPLE loaded. These are illustrative records, not market observations.',
            '已加载合成示例。这些是说明用记录，不是市场观察。');
        });
      }));
    const rows = el('div', 'object-list project-bound');
    if (objects.length === 0) {
      rows.append(el('p', 'empty', L('No source objects yet. Collect a source response or import a file.', '尚无来源资料，请采集来源响应或导入文件。')));
    } else {
      rows.append(...objects.map(objectRow));
    }
    $('view-data').replaceChildren(
      heading('DATA CENTER', L('Your evidence library', '研究资料库'),
        L('Immutable source objects, explicit mappings and local storage. 50 MiB / file, 100,000 rows / import.',
          '不可变来源资料、显式字段映射和本地存储。每文件上限 50 MiB，每次导入最多 10 万行。')),
      figures, form.node, toolbar, rows);
  }

  // ---- research modules and the experiment panel ----
  function moduleName(module) {
    const own = module[window.ZorvI18n.locale];
    return typeof own === 'string' ? own : textOr(module.en, textOr(module.id, '—'));
  }

  function modules() {
    return list(registry.modules).filter((m) => isObject(m) && typeof m.id === 'string');
  }

  function moduleEnabled(id) {
    const prefs = isObject(state.preferences) ? state.preferences : {};
    return !(isObject(prefs.modules) && prefs.modules[id] === false);
  }

  function moduleCard(module) {
    const card = el('div', 'panel module-card');
    const enabled = moduleEnabled(module.id);
    const awaiting = module.status === 'awaiting_evidence';
    const toggle = checkbox(L('Enabled', '启用'), enabled);
    toggle.box.addEventListener('change', async () => {
      const ticked = toggle.box.checked;
      const started = await perform(async () => {
        const copy = isObject(state.preferences) ? structuredClone(state.preferences) : {};
        if (!isObject(copy.modules)) copy.modules = {};
        copy.modules[module.id] = ticked;
        await call('preferences', { value: copy });
        await refresh();
      });
      if (!started) toggle.box.checked = !ticked;
    });
    const configure = button('secondary-button', L('Configure experiment →', '配置实验 →'), () => {
      selectedModule = module.id;
      review = null;
      buildExperimentPanel();
      $('experiment-panel').scrollIntoView({ behavior: 'smooth', block: 'start' });
    });
    configure.disabled = !enabled || awaiting;
    card.append(dataEl('h3', null, moduleName(module)), toggle.label, dataEl('p', 'panel-text', textOr(module.inputs, '')),
      dataEl('small', 'version', textOr(module.version, '')), configure);
    if (awaiting) {
      card.append(caution(L('Authenticated RFQ quotes are not available. Directory entry only.', '尚无认证 RFQ 报价流，仅保留专项目录。')));
    }
    return card;
  }

  // The evidence chosen for (active project, module). It is fixed the first
  // time the user sees the panel for the pair: until then, a rebuild behind
  // a hidden view offers every object of the project.
  function selectionFor(moduleId) {
    const key = String(state.active_project) + '\u0000' + moduleId;
    const present = list(state.objects).filter(isObject).map((o) => String(o.object_id));
    const stored = experimentInputs.get(key);
    const chosen = stored ? stored.filter((id) => present.includes(id)) : present.slice();
    pendingSelection = { key, chosen };
    if (stored || currentView === 'modules') keepSelection();
    return chosen;
  }

  function keepSelection() {
    if (pendingSelection) experimentInputs.set(pendingSelection.key, pendingSelection.chosen);
  }

  function renderPlan(area, plan) {
    area.replaceChildren();
    if (!isObject(plan)) return;
    area.append(el('h4', null, plan.can_prepare === true ? L('Ready to freeze', '可以冻结') : L('Resolve input issues first', '请先处理输入问题')));
    area.append(el('p', null, textOr(plan.total_rows, '0') + ' ' + L('selected records', '条已选记录') + ' · ' +
      textOr(plan.compatible_rows, '0') + ' ' + L('compatible records', '条兼容记录')));
    for (const object of list(plan.objects).filter(isObject)) {
      const codes = [...list(object.errors), ...list(object.warnings)].map((code) => ' · ' + human(code));
      area.append(dataEl('p', 'plan-object', textOr(object.name, '—') + ' · ' + textOr(object.compatible_rows, '0') + ' / ' +
        textOr(object.row_count, '0') + codes.join('')));
    }
    for (const issue of list(plan.errors)) {
      if (isObject(issue) && issue.object_id === undefined) area.append(dataEl('p', 'plan-error', human(textOr(issue.code, ''))));
    }
    area.append(el('p', 'note', L('Checks cover local hashes and record types. They do not certify rule equivalence, complete history or profit.',
      '检查覆盖本地哈希与记录类型，不认证规则等价、完整历史或利润。')));
  }

  function buildExperimentPanel() {
    const panelNode = $('experiment-panel');
    if (!panelNode) return;
    const all = modules();
    const module = all.find((m) => m.id === selectedModule) || all[0];
    panelNode.replaceChildren();
    if (!module) return;
    const objects = list(state.objects).filter(isObject);
    const chosen = selectionFor(module.id);
    const area = jsonArea(has(defaults, module.id) ? defaults[module.id] : {});
    area.id = 'experiment-parameters';
    const reviewArea = el('div', 'preflight-review');
    reviewArea.id = 'experiment-preflight';
    reviewArea.setAttribute('role', 'status');
    const clearReview = () => {
      review = null;
      reviewArea.replaceChildren();
    };
    area.addEventListener('input', clearReview);

    const box = el('fieldset', 'experiment-inputs');
    box.id = 'experiment-inputs';
    box.append(el('legend', null, L('Evidence used in this experiment', '本次实验资料')));
    const count = el('p', 'selection-count');
    const renderCount = () => {
      count.textContent = chosen.length + ' / ' + objects.length + ' ' + L('objects selected', '份资料已选择');
    };
    if (objects.length === 0) box.append(el('p', 'empty', L('Import evidence in Data center first.', '请先在数据中心导入资料。')));
    for (const object of objects) {
      const id = String(object.object_id);
      const meta = isObject(object.meta) ? object.meta : {};
      const label = textOr(object.name, id) + ' · ' + textOr(object.row_count, '0') + ' ' + L('records', '条记录') + ' · ' +
        textOr(meta.provider, textOr(meta.venue, '—'));
      const entry = checkbox(label, chosen.includes(id));
      entry.text.setAttribute('data-no-i18n', '');
      entry.box.value = id;
      entry.box.addEventListener('change', () => {
        keepSelection();
        const at = chosen.indexOf(id);
        if (entry.box.checked && at < 0) chosen.push(id);
        if (!entry.box.checked && at >= 0) chosen.splice(at, 1);
        renderCount();
        clearReview();
      });
      box.append(entry.label);
    }
    renderCount();

    const payload = () => ({ module: module.id, parameters: parse(area), input_ids: chosen.slice() });
    const showPlan = (plan) => {
      review = plan;
      renderPlan(reviewArea, plan);
    };
    const toolbar = el('div', 'toolbar');
    toolbar.append(
      button('secondary-button', L('Check inputs', '检查输入'), () => {
        perform(async () => showPlan(await call('task_preflight', payload())));
      }),
      button('primary-button', L('Freeze inputs & create task', '冻结输入并创建任务'), () => {
        perform(async () => {
          const request = payload();
          const plan = await call('task_preflight', request);
          showPlan(plan);
          if (!isObject(plan) || plan.can_prepare !== true) return;
          const answer = await call('task_prepare', request);
          await refresh();
          view('tasks');
          const id = isObject(answer) ? textOr(answer.id, '') : '';
          setStatus(() => L('Task prepared. ID: ', '任务已创建。ID：') + id);
        });
      }));
    panelNode.append(
      dataEl('h3', null, moduleName(module)),
      el('p', 'panel-text', L('Select evidence for this run. New imports are not silently added to an existing selection.',
        '选择本次实验使用的资料。新增导入不会自动混入已有选择。')),
      field(L('Frozen parameters (decimal amounts as strings)', '冻结参数（金额使用十进制字符串）'), area),
      box, count, toolbar, reviewArea);
    if (review) renderPlan(reviewArea, review);
  }

  function buildModules() {
    const cards = el('div', 'research-grid module-grid');
    cards.append(...modules().map(moduleCard));
    const experiment = el('section', 'panel research-form experiment-panel project-bound');
    experiment.id = 'experiment-panel';
    $('view-modules').replaceChildren(
      heading('RESEARCH MODULES', L('Choose a research question', '选择研究问题'),
        L('Each run freezes the source objects and parameters. Outputs remain research scenarios.', '每个实验冻结来源资料和参数，输出始终保留研究情景属性。')),
      cards, experiment);
    buildExperimentPanel();
  }

  // ---- results ----
  function cellValue(value) {
    if (value === null || value === undefined) return L('Unknown', '未知');
    if (value === true) return L('Yes', '是');
    if (value === false) return L('No', '否');
    if (typeof value === 'object') return JSON.stringify(value);
    return String(value);
  }

  // One table per result row, in the row's member order.
  function resultTable(row) {
    const table = dataEl('table', 'result-table');
    const body = el('tbody');
    for (const [key, value] of Object.entries(isObject(row) ? row : { value: row })) {
      const line = el('tr');
      line.append(el('th', null, fieldLabel(key)), el('td', null, cellValue(value)));
      body.append(line);
    }
    table.append(body);
    return table;
  }

  // `later`, when given, is handed the function that puts the row tables in
  // place, to run it when they are to be seen.
  function resultBlock(result, later) {
    const block = el('div', 'result-block');
    block.append(el('h4', null, L('Research scenario result', '研究情景结果')),
      el('p', 'caution', L('No verified fills, profits or executable opportunities are certified by this result.', '该结果不认证真实成交、利润或可执行机会。')));
    // The event texts and the tables hold result data (and labels already in
    // the current language): marked once for the translation layer, which then
    // skips each of them whole instead of visiting every row and cell.
    const events = isObject(result) ? list(result.quality_events) : [];
    const eventList = dataEl('ul', 'quality-events');
    eventList.append(...events.map((event) => el('li', null, quality(event))));
    block.append(eventList);
    const rows = isObject(result) ? list(result.results) : [];
    const tables = () => rows.slice(0, kShownResultRows).map(resultTable);
    const raw = lazyCollapsible(L('Structured result & source references', '结构化结果与来源引用'),
      () => chunkedRawBlock(pretty(result)));
    if (later) {
      block.append(raw);
      later(() => raw.before(...tables()));
    } else {
      block.append(...tables(), raw);
    }
    return block;
  }

  // ---- experiments and tasks ----
  function moduleTitle(id) {
    const module = modules().find((m) => m.id === id);
    return module ? moduleName(module) : textOr(id, '—');
  }

  function taskCard(task) {
    const card = el('div', 'panel task-card');
    const id = String(task.id);
    const status = textOr(task.status, '');
    card.setAttribute('data-task-id', id);
    card.setAttribute('data-status', status);
    const head = el('div', 'task-head');
    head.append(dataEl('h3', null, moduleTitle(task.module)),
      dataEl('span', 'pill task-status', has(statusLabels, status) ? pick(statusLabels[status]) : status));
    card.append(head,
      dataEl('p', 'task-meta', textOr(task.created_at, '—') + ' · ' + id),
      el('p', 'task-meta', L('Source objects: ', '来源资料：') + list(task.inputs).length));
    const actions = el('div', 'row-actions');
    if (status === 'prepared' || status === 'paused') {
      actions.append(button('primary-button', L('Run frozen task', '运行冻结任务'), () => {
        perform(async () => {
          const run = call('task_run', { id });
          let answered = false;
          // Shows the task as running; a run that has already answered reloads by itself.
          setTimeout(() => {
            if (!answered) refresh().catch(showFailure);
          }, kRunReloadDelayMs);
          run.finally(() => { answered = true; }).catch(() => {});
          run.then(() => refresh().catch(showFailure), async (error) => {
            await refresh().catch(() => {});
            showFailure(error);
          });
        });
      }));
    }
    const setTaskStatus = (next) => () => {
      perform(async () => {
        await call('task_status', { id, status: next });
        await refresh();
      });
    };
    if (status === 'prepared' || status === 'running') actions.append(button('secondary-button', L('Pause', '暂停'), setTaskStatus('paused')));
    if (status === 'prepared' || status === 'paused' || status === 'running') {
      actions.append(button('secondary-button', L('Cancel', '取消'), setTaskStatus('cancelled')));
    }
    actions.append(button('secondary-button', L('Create new run with current sources', '用当前来源新建实验'), () => {
      selectedModule = typeof task.module === 'string' ? task.module : selectedModule;
      review = null;
      buildModules();
      view('modules');
      const area = $('experiment-parameters');
      if (area) area.value = pretty(task.parameters === undefined || task.parameters === null ? {} : task.parameters);
    }));
    if (status !== 'running') {
      actions.append(button('secondary-button', L('Remove run', '移除实验'), () => {
        perform(async () => {
          if (!window.confirm(L('Remove this frozen run? Export a report or evidence package first if needed.',
            '移除此冻结实验？如需保留，请先导出报告或证据包。'))) return;
          await call('task_remove', { id });
          await refresh();
        });
      }));
    }
    card.append(actions);
    if (typeof task.error === 'string' && task.error !== '') card.append(caution(task.error, true));
    if (task.result !== undefined && task.result !== null) {
      card.append(lazyCollapsible(L('View result & quality events', '查看结果与质量事件'), () => resultBlock(task.result)));
    }
    return card;
  }

  function buildTasks() {
    const tasks = list(state.tasks).filter(isObject);
    const body = el('div', 'task-list project-bound');
    if (tasks.length === 0) body.append(el('p', 'empty', L('Create a frozen experiment in Research modules.', '请在研究专项中创建冻结实验。')));
    else body.append(...tasks.map(taskCard));
    $('view-tasks').replaceChildren(
      heading('EXPERIMENTS / FROZEN RUNS', L('Experiments & tasks', '实验与任务'),
        L('Frozen inputs never follow a later source configuration silently.', '冻结输入不会随来源配置变更而静默变化。')),
      body);
  }

  // ---- reports ----
  function tasksWithResults() {
    return list(state.tasks).filter((t) => isObject(t) && t.result !== undefined && t.result !== null);
  }

  function printReport() {
    const section = $('print-report');
    section.replaceChildren(el('h1', null, L('Varnoke Research Report', 'Varnoke 研究报告')),
      el('p', null, L('Research scenarios, not verified fills or profit.', '研究情景，不代表已验证成交或利润。')));
    for (const task of tasksWithResults()) section.append(dataEl('h2', null, textOr(task.module, '—')), rawBlock(pretty(task.result)));
    window.print();
  }

  function buildReports() {
    const options = el('div', 'research-form export-options');
    const raw = checkbox(L('Include permitted, non-sensitive original files in the ZIP', '在 ZIP 中包含获准再分发、非敏感的原始文件'), false);
    options.append(el('p', 'notice', L('Raw files are excluded unless you opt in and the source explicitly allows redistribution. Private account evidence is always excluded from raw export.',
      '默认不导出原始文件。只有明确允许再分发并主动勾选后才会包含；私密账户证据始终禁止原文导出。')), raw.label);
    const cards = el('div', 'research-grid');
    const formats = [
      ['html', L('Readable HTML report', '可阅读 HTML 报告'), L('Research parameters, outputs and provenance in a standalone document.', '以独立文档保存研究参数、输出和来源。')],
      ['md', L('Markdown report', 'Markdown 报告'), L('A portable text report with the structured research manifest.', '含结构化研究清单的可携带文本报告。')],
      ['zip', L('Versioned evidence package', '版本化证据包'), L('Manifest, hashes, report and permitted source objects. Import the ZIP to restore a project.', '清单、哈希、报告及获准导出的来源资料。导入 ZIP 可恢复项目。')],
    ];
    for (const [format, title, text] of formats) {
      const card = el('div', 'panel report-card');
      card.setAttribute('data-format', format);
      card.append(el('p', 'eyebrow', format.toUpperCase()), el('h3', null, title), el('p', 'panel-text', text),
        button('secondary-button', L('Export →', '导出 →'), () => {
          const includeRaw = format === 'zip' && raw.box.checked;
          perform(async () => {
            const answer = await call('export', { format, locale: window.ZorvI18n.locale, include_raw: includeRaw });
            if (!(isObject(answer) && answer.cancelled === true)) {
              const path = isObject(answer) ? textOr(answer.path, '') : '';
              setStatus(() => L('Saved: ', '已保存：') + path);
            }
          });
        }));
      cards.append(card);
    }
    const results = el('div', 'report-results project-bound');
    reportTables = [];
    results.append(...tasksWithResults().slice(0, kReportResults).map((t) => resultBlock(t.result, (fill) => reportTables.push(fill))));
    $('view-reports').replaceChildren(
      heading('REPORTS / EVIDENCE', L('Reports & portable evidence', '报告与可携带证据'),
        L('Report the same inputs, assumptions and unknowns as the workspace.', '报告沿用工作台中相同的输入、假设和未知项。')),
      options, cards,
      button('secondary-button print-button', L('Print / save report as PDF', '打印 / 另存为 PDF'), printReport),
      results);
    if (!$('view-reports').hidden) fillReportTables();
  }

  // The row tables of the reports screen's result views are made when the
  // screen is shown (or at once when it is): a reload behind another view
  // builds only the blocks around them.
  function fillReportTables() {
    const fills = reportTables;
    reportTables = [];
    for (const fill of fills) fill();
  }

  // ---- settings ----
  function buildSettings() {
    const section = $('view-settings');
    const policy = panel('', L('Sign-in and local research', '登录与本地研究'));
    policy.id = 'local-access-policy';
    policy.append(
      el('p', 'panel-text', L('Sign-in is required for all research tools. Sessions are verified by the identity service.', '所有研究工具均需登录，会话由身份服务校验。')),
      el('p', 'panel-text', L('Signing in does not upload or sync projects, encrypt the library, or grant venue API access. Accounts on the same OS user share this library.',
        '登录不会上传或同步项目，不会加密资料库，也不会授予平台 API 权限。同一操作系统用户下的账号共用此资料库。')));
    const storage = panel('', L('Storage & recovery', '存储与恢复'));
    const go = (className, text, attach) => {
      const node = button(className, text);
      attach(node);
      return node;
    };
    storage.append(
      dataEl('p', 'workspace-root', textOr(state.root, '—')),
      el('p', 'panel-text', L('Object budget: 500 MiB. Import cap: 50 MiB / file, 100,000 rows. Analytical tasks use at most 100,000 combined records.',
        '原始资料预算为 500 MiB。单文件上限 50 MiB、10 万行，单次分析合并记录最多 10 万行。')),
      go('secondary-button', L('Open evidence export', '前往证据导出'), (n) => n.setAttribute('data-go', 'reports')),
      go('secondary-button', L('Open import / restore', '前往导入 / 恢复'), (n) => n.addEventListener('click', () => view('data'))));
    const security = panel('', L('Security & access', '安全与权限'));
    security.append(
      el('p', 'panel-text', L('This library belongs to the current operating-system user. Local research files are not encrypted by Varnoke; use OS disk protection for private data. Login tokens remain in memory.',
        '资料库属于当前操作系统用户。Varnoke 不加密本地研究文件；私密资料应使用系统磁盘保护。登录令牌仅保存在内存中。')),
      el('p', 'panel-text', L('No signing or order submission. Provider tokens are isolated by source. Account evidence reads require explicit consent.',
        '不签名、不提交订单。供应商令牌按来源隔离，账户证据读取需要明确授权。')));
    const version = panel('', L('Version & updates', '版本与更新'));
    version.append(
      dataEl('p', 'version-line', textOr(state.kernel_version, '—') + ' · ' + L('Desktop client', '桌面客户端') + ' / v' + textOr(state.app_version, '—')),
      button('secondary-button', L('Check published release', '检查已发布版本'), () => {
        perform(async () => {
          setStatus(await auth.releaseInfo());
        });
      }));
    const grid = el('div', 'research-two-col settings-grid');
    section.replaceChildren(
      heading('WORKSPACE SETTINGS', L('Local, deliberate, controlled', '本地、明确、可控'),
        L('Credentials stay in operating-system secure storage. Research files remain in the local OS profile.', '凭据存入操作系统安全存储，研究文件保存在本机用户目录。')),
      grid);
    grid.append(policy);
    window.ZorvPasswordSettings.mount(grid);
    grid.append(storage, security, version);
  }

  // ---- sources and connections ----
  function sources() {
    return list(registry.sources).filter((s) => isObject(s) && typeof s.id === 'string');
  }

  function profilesOf(sourceId) {
    return list(state.sources).filter((p) => {
      if (!isObject(p)) return false;
      const owner = isObject(p.config) && typeof p.config.source_id === 'string' ? p.config.source_id : p.id;
      return owner === sourceId;
    });
  }

  function healthText(profile) {
    const health = profile && isObject(profile.health) ? profile.health : null;
    if (health && health.status === 'response_saved') return L('Saved response', '已保存响应');
    if (health && health.status === 'failed') return L('Request failed', '请求失败');
    return L('Not tested', '尚未测试');
  }

  function profileForm(source, profile, profiles) {
    const config = isObject(profile.config) ? profile.config : {};
    const provider = source.provider === true;
    const form = el('div', 'research-form profile-form');
    const chooser = select(profiles.length
      ? profiles.map((p) => [String(p.id), isObject(p.config) && typeof p.config.profile_name === 'string' && p.config.profile_name !== '' ? p.config.profile_name : String(p.id)])
      : [[source.id, L('Default profile', '默认配置')]], String(profile.id));
    chooser.addEventListener('change', () => {
      selectedProfiles.set(source.id, chooser.value);
      buildSources();
    });
    const enabled = checkbox(L('Enable this source', '启用此来源'), config.enabled !== false);
    const operations = list(source.operations).map(String);
    const operation = select(operations.map((op) => [op, has(opNames, op) ? pick(opNames[op]) : op]), operations[0]);
    const shownParameters = config.parameters !== undefined && config.parameters !== null ? config.parameters
      : (has(presets, source.id) ? presets[source.id] : {});
    const parameters = jsonArea(shownParameters);
    const licenseValue = isObject(shownParameters) && typeof shownParameters.license === 'string' ? shownParameters.license : 'unknown';
    const license = select([
      ['unknown', L('Unknown / references only', '未知 / 仅引用')],
      ['user_owned', L('User-owned; redistribution permitted', '用户拥有，允许再分发')],
      ['redistributable', L('Redistribution expressly allowed', '明确允许再分发')],
    ], licenseValue);
    const daily = numberInput(config.daily_budget !== undefined && config.daily_budget !== null ? config.daily_budget : 100, 1, 10000);
    const perMinute = numberInput(config.requests_per_minute !== undefined && config.requests_per_minute !== null ? config.requests_per_minute : 10, 1, 60);
    const proxy = textInput(typeof config.proxy === 'string' ? config.proxy : '', 'url');
    form.append(
      field(L('Connection profile', '连接配置'), chooser),
      enabled.label,
      field(L('Read-only operation', '只读操作'), operation),
      field(L('Parameters (API-specific JSON)', '接口参数（JSON）'), parameters),
      field(L('Data export license', '数据导出许可'), license),
      field(L('Daily request budget', '每日请求预算'), daily),
      field(L('Requests per minute', '每分钟请求数'), perMinute),
      field(L('Optional local proxy URL (no password)', '可选本地代理地址（不含密码）'), proxy));
    let token = null;
    let confirmBox = null;
    let removeBox = null;
    if (provider) {
      token = textInput('', 'password');
      token.autocomplete = 'off';
      form.append(field(L('Provider token — stored in OS secure storage', '供应商令牌 — 存入系统安全存储'), token),
        el('p', 'credential-note', config.has_credential === true ? L('A credential is saved. Leave blank to keep it.', '已有凭据，留空表示保留。')
          : L('No saved credential.', '尚未保存凭据。')));
      confirmBox = checkbox(L('I confirm this endpoint domain, authorization and possible billing / quota usage.', '我确认该端点域名、授权和可能的计费 / 配额消耗。'), false);
      removeBox = checkbox(L('Remove the saved provider credential', '移除已保存的供应商凭据'), false);
      form.append(confirmBox.label, removeBox.label);
    }

    const readParameters = () => {
      const value = parse(parameters);
      if (!isObject(value)) throw pageError('Invalid JSON parameters.', 'JSON 参数格式不正确。');
      return value;
    };
    const save = async () => {
      const params = readParameters();
      params.license = license.value;
      if (provider && confirmBox.box.checked) {
        params.confirmed_domain = new URL(String(params.endpoint)).hostname;
        params.billing_consent = true;
      }
      const credential = token && token.value !== '' ? token.value : null;
      if (token) token.value = '';
      await call('source_save', {
        id: String(profile.id),
        config: {
          source_id: source.id,
          profile_name: typeof config.profile_name === 'string' && config.profile_name !== '' ? config.profile_name : L('Default profile', '默认配置'),
          enabled: enabled.box.checked,
          parameters: params,
          daily_budget: Number(daily.value),
          requests_per_minute: Number(perMinute.value),
          timeout_seconds: 20,
          proxy: proxy.value.trim(),
        },
        credential,
        remove_credential: provider ? removeBox.box.checked : false,
      });
    };

    const toolbar = el('div', 'toolbar');
    toolbar.append(
      button('secondary-button', L('New connection profile', '新建连接配置'), () => {
        perform(async () => {
          const name = window.prompt(L('Profile name (for example: team / research / alternate)', '配置名称（例如：团队 / 研究 / 备用）'));
          if (name === null || name.trim() === '') return;
          const id = source.id + ':' + crypto.randomUUID();
          await call('source_save', {
            id,
            config: {
              source_id: source.id,
              profile_name: Array.from(name.trim()).slice(0, kProfileNameChars).join(''),
              enabled: true,
              parameters: has(presets, source.id) ? structuredClone(presets[source.id]) : {},
              daily_budget: 100,
              requests_per_minute: 10,
            },
          });
          selectedProfiles.set(source.id, id);
          await refresh();
        });
      }),
      button('secondary-button', L('Save configuration', '保存配置'), () => {
        perform(async () => {
          await save();
          await refresh();
        });
      }),
      button('primary-button', L('Collect one read-only response →', '采集一次只读响应 →'), () => {
        const op = operation.value;
        perform(async () => {
          const params = readParameters();
          const destination = provider ? new URL(String(params.endpoint)).hostname : list(source.domains).join(', ');
          const question = L('Request destination: ', '请求目的地：') + destination + '\n' + L('Read-only operation: ', '只读操作：') + op + '\n' +
            L('This uses a request and may count toward provider billing. Continue?', '该请求会消耗配额，供应商可能计费。继续？');
          if (!window.confirm(question)) return;
          await save();
          let answer;
          try {
            answer = await call('source_collect', { id: String(profile.id), operation: op });
          } catch (error) {
            await refresh().catch(() => {});
            throw error;
          }
          await refresh();
          const objectId = isObject(answer) ? textOr(answer.object_id, '') : '';
          setStatus(() => L('Response saved. Semantic coverage still needs review. Object: ', '响应已保存，数据语义与覆盖仍需检查。资料：') + objectId);
        });
      }));
    const nodes = [form, toolbar];
    const health = isObject(profile.health) ? profile.health : null;
    if (health) {
      const detail = typeof health.error === 'string' && health.error !== '' ? health.error : textOr(health.status, '—');
      nodes.push(dataEl('p', 'health-line', L('Last attempt: ', '上次请求：') + textOr(health.at, '—') + ' · ' + detail));
    }
    return nodes;
  }

  function buildSources() {
    const all = sources();
    const source = all.find((s) => s.id === selectedSource) || all[0];
    const left = el('div', 'source-buttons');
    for (const entry of all) {
      const first = profilesOf(entry.id)[0];
      const node = button('source-button' + (source && entry.id === source.id ? ' selected' : ''));
      node.setAttribute('data-source', entry.id);
      node.append(dataEl('strong', null, textOr(entry.name, entry.id)), el('span', 'source-health', healthText(first)));
      node.addEventListener('click', () => {
        selectedSource = entry.id;
        buildSources();
      });
      left.append(node);
    }
    const columns = el('div', 'research-sidebar-col');
    columns.append(left);
    if (source) {
      const right = el('section', 'panel source-panel');
      const profiles = profilesOf(source.id);
      const chosenId = selectedProfiles.get(source.id);
      const profile = profiles.find((p) => String(p.id) === chosenId) || profiles[0] || { id: source.id, config: null, health: null };
      right.append(
        dataEl('h3', null, textOr(source.name, source.id)),
        dataEl('p', 'panel-text', textOr(source.product, '') + ' / ' + list(source.operations).join(' · ')),
        caution(textOr(source.limitation, '')),
        ...profileForm(source, profile, profiles));
      columns.append(right);
    }
    $('view-sources').replaceChildren(
      heading('DATA CONNECTIONS', L('Sources & connections', '平台与连接'),
        L('Separate products, permissions and evidence. Public adapters do not establish full data coverage.', '区分产品、权限与证据。公开接口适配不代表完整数据覆盖。')),
      columns);
  }

  // ---- reactions to the other scripts ----
  window.addEventListener('varnoke-auth-changed', async () => {
    const user = auth.user;
    if (!user) {
      principal = null;
      state = null;
      registry = { sources: [], modules: [] };
      experimentInputs.clear();
      importSettings = null;
      pendingSelection = null;
      review = null;
      openPreviews.clear();
      clearScreens();
      return;
    }
    if (user.id === principal && state) return;
    // A sign-in that takes over from another user starts from a fresh import form.
    if (user.id !== principal) importSettings = null;
    principal = user.id;
    if (!hasBridge()) {
      if (!$('view-settings').querySelector('.password-card')) showPreview();
      return;
    }
    const epoch = auth.epoch;
    try {
      const answer = await call('registry', {});
      if (auth.epoch !== epoch) return;
      registry = {
        sources: isObject(answer) ? list(answer.sources) : [],
        modules: isObject(answer) ? list(answer.modules) : [],
      };
      await refresh();
    } catch (error) {
      showFailure(error);
    }
  });

  window.addEventListener('varnoke-language', () => {
    relabelNav();
    if (state) {
      const saved = rememberForms();
      rebuild();
      restoreForms(saved);
    } else if (auth.user && !hasBridge()) {
      showPreview();
    }
    renderStatus();
  });

  construct();

  window.ZorvResearch = Object.freeze({
    refresh,
    view,
    get state() {
      return state ? structuredClone(state) : null;
    },
  });
})();
