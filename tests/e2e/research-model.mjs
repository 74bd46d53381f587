// A scripted `research` command for page tests: the answers the screens read
// (snapshot, registry, preflight plan, task, export and source answers) in the
// shapes the back end gives them, kept in memory. Every call is logged; a test
// can replace any action's answer with `answers[action] = async (payload) => ...`.

const MODULES = [
  ['economics', 'Fees & rewards evidence', '费用与奖励证据', 'economic_evidence'],
  ['prediction', 'Prediction comparison', '预测市场对照', 'book / rule'],
  ['rewards', 'Rewards & inventory', '奖励与库存', 'reward / book'],
  ['perps', 'Funding & basis', '资金费与基差', 'funding'],
  ['ethfi', 'ETHFI cash evidence', 'ETHFI 账户证据', 'cash_balance / cash_flow'],
  ['xstocks', 'Tokenized equities', '代币化股票', 'equity_quote'],
  ['weather', 'Weather evaluation', '天气评估', 'forecast_label'],
  ['history', 'Order book replay', '历史盘口回放', 'book / delta'],
  ['negrisk', 'Outcome payoff matrix', '组合支付矩阵', 'payoff'],
  ['combo', 'Combo RFQ', 'Combo RFQ', 'Authenticated quote flow required', 'awaiting_evidence'],
].map(([id, en, zh, inputs, status]) => ({ id, en, zh, inputs, version: 'research-kernel-0.5.0', ...(status ? { status } : {}) }));

const SOURCES = [
  ['poly', 'Polymarket', 'Prediction', 'catalog,market,book,fees,fee_schedule,rewards', 'gamma-api.polymarket.com,clob.polymarket.com', 'Rules, fees and personal rewards require separate evidence.'],
  ['poly_perps', 'Polymarket Perps', 'Perpetuals', 'catalog,tickers,book,funding,fees', 'api.perpetuals.polymarket.com', 'Public access and contract units are subject to current availability.'],
  ['kalshi', 'Kalshi', 'Prediction', 'catalog,market,book,series,fee_changes,incentives', 'api.elections.kalshi.com', 'Exceptional settlement and account fees are not certified.'],
  ['kalshi_perps', 'Kalshi Perps / Margin', 'Perpetuals', 'catalog,book,funding', 'api.elections.kalshi.com', 'Reading data does not establish account trading eligibility.'],
  ['hl', 'Hyperliquid', 'Native perpetuals', 'catalog,tickers,book,funding,user_fees', 'api.hyperliquid.xyz', 'Asset units and historical funding coverage must be checked.'],
  ['hip3', 'Hyperliquid HIP-3', 'Builder perpetuals', 'deployers,catalog,book,funding,user_fees', 'api.hyperliquid.xyz', 'Builder, index, units and sessions remain distinct.'],
  ['hl_outcomes', 'Hyperliquid Outcomes', 'Outcomes', 'catalog,book', 'api.hyperliquid.xyz', 'Outcome parent and settlement semantics require review.'],
  ['kraken', 'Kraken', 'xStocks / FX', 'catalog,book,trades,fees', 'api.kraken.com', 'Only requested instruments; no account fee or fill certification.'],
  ['raydium', 'Raydium / Solana', 'DEX quotes', 'mint,quote', 'api-v3.raydium.io,transaction-v1.raydium.io', 'A swap quote is neither a CLOB nor an executed trade.'],
  ['xstocks', 'xStocks issuer', 'Reference metadata', 'asset,multiplier', 'api.backed.fi', 'Reference source; corporate actions and effective dates require review.'],
  ['noaa', 'NOAA / NWS', 'Weather observations', 'station,observations', 'api.weather.gov', 'Observations may be revised and are not certified settlement labels.'],
  ['open_meteo', 'Open-Meteo', 'Ensemble forecasts', 'forecast', 'ensemble-api.open-meteo.com', 'Free API is non-commercial only. Paid-customer auth is not implemented; use authorized imports where needed. Forecasts are not outcomes.'],
  ['marketlens', 'Marketlens', 'Licensed Polymarket data', 'provider,provider_file', '', 'Configure an authorized HTTPS endpoint and license. No assumed multi-platform coverage.', true],
  ['pmxt', 'PMXT / optional provider', 'Provider-defined', 'provider,provider_file', '', 'Per-platform coverage, auth and billing must be confirmed by the user.', true],
  ['ethfi_account', 'ETHFI account evidence', 'Optional account reads', 'account,funding_ledger,user_fees', 'api.hyperliquid.xyz', 'Explicit opt-in; account identity is sensitive. Other venue evidence can be imported.'],
].map(([id, name, product, ops, domains, limitation, provider]) => ({
  id, name, product, operations: ops.split(','), domains: domains ? domains.split(',') : [], provider: !!provider, limitation,
}));

let serial = 0;
const hex = (n) => n.toString(16).padStart(64, '0');

export function objectRecord(name, meta = {}, rows = 3) {
  serial += 1;
  return {
    bytes: 100, created_at: `2026-12-0${(serial % 9) + 1}T00:00:00+00:00`, name, object_id: hex(serial), row_count: rows, sha256: hex(1000 + serial),
    meta: { provider: 'user_file', venue: 'user_import', source_type: 'file', license: 'unknown', normalized_version: 'normalized-records-1', received_at: '2026-12-01T00:00:00+00:00', ...meta },
  };
}

export function taskRecord(module, status, extra = {}) {
  serial += 1;
  return {
    id: `00000000-0000-4000-8000-${String(serial).padStart(12, '0')}`, module, status, created_at: `2026-12-1${serial % 10}T00:00:00+00:00`,
    inputs: [], parameters: {}, result: null, error: null, ...extra,
  };
}

export class ResearchModel {
  constructor() {
    this.state = {
      active_project: 'p-1', app_version: '0.6.0', kernel_version: 'research-kernel-0.5.0', objects: [], offline_available: true,
      preferences: {}, projects: [{ created_at: '2026-12-01T00:00:00+00:00', id: 'p-1', name: 'My Research' }], root: '/home/r/research-v1',
      schema: 'varnoke-workspace-v1', sources: [], storage_budget: 524288000, storage_bytes: 0, tasks: [],
    };
    this.registry = { modules: structuredClone(MODULES), sources: structuredClone(SOURCES) };
    this.calls = [];
    this.answers = {};
  }

  callsOf(action) {
    return this.calls.filter((c) => c.action === action).map((c) => c.payload);
  }

  plan(payload) {
    const ids = Array.isArray(payload.input_ids) ? payload.input_ids : [];
    const objects = this.state.objects.filter((o) => ids.includes(o.object_id)).map((o) => ({
      compatible_rows: o.row_count, errors: [], name: o.name, object_id: o.object_id, provider: o.meta.provider, row_count: o.row_count, venue: o.meta.venue,
      warnings: o.meta.provider === 'synthetic_fixture' ? ['synthetic_data'] : [],
    }));
    const errors = ids.length === 0 ? [{ code: 'no_inputs_selected' }] : [];
    const sum = (key) => objects.reduce((n, o) => n + o[key], 0);
    return { can_prepare: errors.length === 0, checked_at: '2026-12-16T00:00:00+00:00', compatible_rows: sum('compatible_rows'), errors,
      input_ids: objects.map((o) => o.object_id), module: payload.module, objects, project_id: this.state.active_project, scope: 'Local integrity and record compatibility only; no source authenticity, semantic completeness or profit certification.', total_rows: sum('row_count') };
  }

  async handle(action, payload) {
    this.calls.push({ action, payload: structuredClone(payload) });
    if (this.answers[action]) return this.answers[action](payload);
    const task = () => this.state.tasks.find((t) => t.id === payload.id);
    switch (action) {
      case 'state': return structuredClone(this.state);
      case 'registry': return structuredClone(this.registry);
      case 'preferences':
        if (payload.value !== undefined) this.state.preferences = structuredClone(payload.value);
        return structuredClone(this.state.preferences);
      case 'task_preflight': return this.plan(payload);
      case 'task_prepare': {
        const record = taskRecord(payload.module, 'prepared', { inputs: this.plan(payload).input_ids, parameters: payload.parameters });
        this.state.tasks.unshift(record);
        return { id: record.id, status: 'prepared' };
      }
      case 'task_status': {
        const t = task();
        if (!t || !['prepared', 'running', 'paused'].includes(t.status)) return { changed: 0 };
        t.status = payload.status;
        return { changed: 1 };
      }
      case 'task_remove': {
        const at = this.state.tasks.findIndex((t) => t.id === payload.id && t.status !== 'running');
        if (at < 0) throw 'task_running_or_not_found';
        this.state.tasks.splice(at, 1);
        return { removed: true };
      }
      case 'task_run': {
        const t = task();
        if (!t || !['prepared', 'paused'].includes(t.status)) throw 'task_not_runnable';
        t.status = 'completed';
        t.result = { module: t.module, quality_events: [], results: [{ size: '100' }] };
        return t.result;
      }
      case 'export': return { format: payload.format, path: '/tmp/out/varnoke-research.' + payload.format, raw_objects: 0 };
      case 'source_save': {
        const config = { ...payload.config, has_credential: typeof payload.credential === 'string' && payload.credential !== '' };
        const existing = this.state.sources.find((s) => s.id === payload.id);
        if (existing) existing.config = config;
        else this.state.sources.push({ config, health: null, id: payload.id });
        return { saved: true };
      }
      case 'source_collect': {
        const profile = this.state.sources.find((s) => s.id === payload.id);
        if (!profile) throw 'source_configuration_required';
        const object = objectRecord(payload.operation + '.json', { provider: profile.config.source_id, source_type: 'public_api' });
        this.state.objects.unshift(object);
        profile.health = { at: '2026-12-16T01:02:03+00:00', fully_verified: false, normalized_rows: 3, operation: payload.operation, status: 'response_saved' };
        return { object_id: object.object_id, row_count: 3 };
      }
      default: throw 'unknown_research_action';
    }
  }
}
