// Research workspace screens. This first part holds only the user texts for
// the back end's error codes; the screens themselves build on it.
(function () {
  'use strict';

  const L = (en, zh) => window.ZorvI18n.L(en, zh);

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

  // The user text for a failure; the back end rejects with plain code strings.
  function human(error) {
    const code = error && typeof error.message === 'string' ? error.message : String(error);
    if (Object.prototype.hasOwnProperty.call(errorLabels, code)) {
      const [en, zh] = errorLabels[code];
      return L(en, zh);
    }
    if (code.startsWith('http_')) return L('Upstream HTTP status: ', '上游 HTTP 状态：') + code.slice(5);
    if (code.startsWith('missing_parameter:')) {
      const rest = code.slice('missing_parameter:'.length);
      const end = rest.indexOf(':');
      return L('Missing parameter: ', '缺少参数：') + (end < 0 ? rest : rest.slice(0, end));
    }
    return code;
  }

})();
