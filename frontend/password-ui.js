// Password sign-in, the remembered login (desktop only) and the
// account-password card. Every identity-service request goes through
// window.ZorvAuth; installs window.ZorvPasswordSettings.
(function () {
  'use strict';

  const METHOD_KEY = 'varnoke-login-method';
  const L = (en, zh) => window.ZorvI18n.L(en, zh);
  const auth = window.ZorvAuth;
  const $ = (id) => document.getElementById(id);

  const TEXT = {
    vaultFailed: ['Unable to access the system credential vault. The password was not saved.', '无法访问系统安全凭据库，密码未保存。'],
    filled: ['Password filled from the system credential vault. Click Sign in to continue.', '已从系统安全凭据库填入密码，请点击登录。'],
    removed: ['Saved password removed from this device.', '已清除此设备保存的密码。'],
    removeFailed: ['Could not remove the saved password. Try again.', '未能清除已保存密码，请重试。'],
    desktopOnly: ['Remembering passwords is available in the desktop client.', '请使用桌面客户端的系统安全存储来记住密码。'],
    signingIn: ['Signing in…', '正在登录…'],
    codeSent: ['A purpose-specific code was sent to your account email.', '已向账户邮箱发送专用的密码设置验证码。'],
    mismatch: ['The new passwords do not match.', '两次输入的新密码不一致。'],
    needProof: ['Verify with your current password or a password-setting email code.', '请填写当前密码或专用的密码设置验证码。'],
    saved: ['Password saved. Other sessions were revoked; you remain signed in here.', '密码已保存，其他会话已撤销，当前客户端保持登录。'],
    updateFailed: [' Saved device password could not be updated; enter the new password next time.', ' 此设备保存的密码未能更新，下次请手动输入新密码。'],
  };

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = text;
    return node;
  }

  function button(className, text) {
    const node = el('button', className, text);
    node.type = 'button';
    return node;
  }

  function messageOf(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function hasBridge() {
    return !!(window.varnoke && typeof window.varnoke.invoke === 'function');
  }

  function pick(pair) {
    return pair ? L(pair[0], pair[1]) : '';
  }

  function readMethod() {
    try {
      return window.localStorage.getItem(METHOD_KEY) === 'password' ? 'password' : 'code';
    } catch (e) {
      return 'code';
    }
  }

  function storeMethod(method) {
    try {
      window.localStorage.setItem(METHOD_KEY, method);
    } catch (e) {
      // Storage may be unavailable; the choice still applies to this page.
    }
  }

  // ---- remembered-login state ----
  let revision = 0;
  let savedEmail = null;
  let method = readMethod();
  let vaultNotice = null; // a [English, Chinese] pair or null
  let vaultChain = Promise.resolve();

  // remembered_login calls run one after another, in the order issued.
  function vault(action, payload) {
    const run = () => window.varnoke.invoke('remembered_login', { action, payload });
    const call = vaultChain.then(run, run);
    vaultChain = call.catch(() => {});
    return call;
  }

  // ---- controls added to the sign-in card ----
  const methodGroup = el('div', 'method-switch');
  methodGroup.setAttribute('role', 'group');
  const codeModeButton = button('method-button', '');
  codeModeButton.id = 'login-code-mode';
  const passwordModeButton = button('method-button', '');
  passwordModeButton.id = 'login-password-mode';
  methodGroup.append(codeModeButton, passwordModeButton);

  const form = el('form', 'auth-form');
  form.id = 'password-form';
  form.noValidate = true;
  form.hidden = true;
  const emailLabel = el('label', 'field');
  const emailText = el('span', 'field-label');
  const emailField = el('input');
  emailField.id = 'password-email';
  emailField.type = 'email';
  emailField.autocomplete = 'username';
  emailField.required = true;
  emailField.maxLength = 254;
  emailField.placeholder = 'name@example.com';
  emailLabel.append(emailText, emailField);

  const passwordLabel = el('label', 'field');
  const passwordText = el('span', 'field-label');
  const passwordField = el('input');
  passwordField.id = 'password';
  passwordField.type = 'password';
  passwordField.autocomplete = 'current-password';
  passwordField.required = true;
  passwordField.maxLength = 128;
  passwordLabel.append(passwordText, passwordField);

  const rememberRow = el('div', 'remember-row');
  const rememberLabel = el('label', 'check');
  const rememberBox = el('input');
  rememberBox.id = 'remember-password';
  rememberBox.type = 'checkbox';
  const rememberText = el('span');
  rememberLabel.append(rememberBox, rememberText);
  const forgetButton = button('text-button', '');
  forgetButton.id = 'forget-password';
  forgetButton.hidden = true;
  rememberRow.append(rememberLabel, forgetButton);

  const noticeLine = el('p', 'vault-notice');
  noticeLine.id = 'login-vault-notice';
  noticeLine.setAttribute('role', 'status');

  const submitButton = el('button', 'primary-button');
  submitButton.id = 'password-login-button';
  submitButton.type = 'submit';
  const forgotButton = button('text-button forgot-button', '');
  form.append(emailLabel, passwordLabel, rememberRow, noticeLine, submitButton, forgotButton);

  const requestForm = $('request-form');
  requestForm.parentNode.insertBefore(methodGroup, requestForm);
  const verifyForm = $('verify-form');
  verifyForm.parentNode.insertBefore(form, verifyForm.nextSibling);

  if (!hasBridge()) {
    rememberBox.disabled = true;
    vaultNotice = TEXT.desktopOnly;
  }

  function renderNotice() {
    noticeLine.textContent = pick(vaultNotice);
  }

  function setNotice(pair) {
    vaultNotice = pair;
    renderNotice();
  }

  function relabel() {
    methodGroup.setAttribute('aria-label', L('Sign-in method', '登录方式'));
    codeModeButton.textContent = L('Email code', '邮箱验证码');
    passwordModeButton.textContent = L('Password', '密码登录');
    emailText.textContent = L('Email address', '邮箱地址');
    passwordText.textContent = L('Password', '登录密码');
    rememberText.textContent = L('Remember password on this device', '在此设备记住密码');
    rememberLabel.title = L('Stored in the operating system credential vault for this OS user. Sign-in is still required.',
      '保存在当前系统用户的安全凭据库中，仍需点击登录。');
    forgetButton.textContent = L('Forget saved password', '清除已保存密码');
    submitButton.textContent = L('Sign in with password →', '密码登录 →');
    forgotButton.textContent = L('Forgot password? Sign in by email, then reset it in Settings.',
      '忘记密码？请先用邮箱验证码登录，再到设置中重置。');
    renderNotice();
    renderAccountButton();
  }

  function renderAccountButton() {
    const signedIn = !!auth.user;
    $('logout').textContent = signedIn ? L('Sign out', '退出登录') : L('Sign in', '登录');
    if (!signedIn) $('profile-email').textContent = L('Local OS workspace', '本机工作空间');
  }

  // The sign-in method switch. keepMessage leaves auth-message alone: the
  // switch that follows a sign-out or lock must not wipe the message the
  // sign-in script has just shown.
  function show(next, options) {
    const opts = Object.assign({ store: true, invalidate: true, keepMessage: false }, options);
    if (opts.invalidate) auth.invalidatePending();
    method = next === 'password' ? 'password' : 'code';
    passwordField.value = '';
    $('code').value = '';
    if (method === 'password') {
      if ($('email').value.trim()) emailField.value = $('email').value;
    } else if (emailField.value.trim()) {
      $('email').value = emailField.value;
    }
    requestForm.hidden = method !== 'code';
    verifyForm.hidden = true;
    form.hidden = method !== 'password';
    for (const [node, mine] of [[codeModeButton, 'code'], [passwordModeButton, 'password']]) {
      node.classList.toggle('selected', method === mine);
      node.setAttribute('aria-pressed', method === mine ? 'true' : 'false');
    }
    if (!opts.keepMessage) $('auth-message').textContent = '';
    if (opts.store) storeMethod(method);
  }

  // ---- remembered login ----
  async function restore() {
    if (!hasBridge()) return;
    revision += 1;
    const myRevision = revision;
    await auth.ready;
    const base = auth.base;
    let answer;
    try {
      answer = await vault('load', { base });
    } catch (e) {
      if (revision === myRevision) setNotice(TEXT.vaultFailed);
      return;
    }
    if (revision !== myRevision || auth.base !== base || auth.user) return;
    const saved = !!(answer && answer.saved === true && typeof answer.email === 'string');
    savedEmail = saved ? answer.email : null;
    forgetButton.hidden = !saved;
    rememberBox.checked = saved;
    if (!saved) return;
    show('password', { store: false, invalidate: false });
    $('email').value = answer.email;
    emailField.value = answer.email;
    passwordField.value = typeof answer.password === 'string' ? answer.password : '';
    setNotice(TEXT.filled);
  }

  async function forget() {
    if (!hasBridge()) return;
    revision += 1;
    const base = auth.base;
    try {
      await vault('forget', { base });
      if (auth.base !== base) return;
      savedEmail = null;
      rememberBox.checked = false;
      forgetButton.hidden = true;
      passwordField.value = '';
      setNotice(TEXT.removed);
    } catch (e) {
      if (auth.base !== base) return;
      rememberBox.checked = savedEmail !== null;
      setNotice(TEXT.removeFailed);
    }
  }

  async function submitPassword(event) {
    event.preventDefault();
    if (!form.reportValidity()) return;
    const password = passwordField.value;
    passwordField.value = '';
    const expectedEpoch = auth.epoch + 1;
    submitButton.disabled = true;
    $('auth-message').textContent = pick(TEXT.signingIn);
    const account = emailField.value.trim().toLowerCase();
    const base = auth.base;
    try {
      const signedIn = await auth.passwordLogin(account, password);
      if (signedIn && hasBridge() && auth.epoch === expectedEpoch && auth.base === base) {
        try {
          if (rememberBox.checked) {
            await vault('save', { base, email: account, password });
            savedEmail = account;
            forgetButton.hidden = false;
          } else {
            await vault('forget', { base });
          }
        } catch (e) {
          setNotice(TEXT.vaultFailed);
          $('workspace-message').textContent = pick(TEXT.vaultFailed);
        }
      }
    } catch (e) {
      if (auth.epoch === expectedEpoch) $('auth-message').textContent = messageOf(e);
    } finally {
      submitButton.disabled = false;
    }
  }

  codeModeButton.addEventListener('click', () => {
    revision += 1;
    show('code');
  });
  passwordModeButton.addEventListener('click', () => {
    show('password');
    restore();
  });
  forgotButton.addEventListener('click', () => {
    revision += 1;
    show('code');
  });
  forgetButton.addEventListener('click', () => { forget(); });
  rememberBox.addEventListener('change', () => {
    if (rememberBox.checked) revision += 1;
    else forget();
  });
  emailField.addEventListener('input', () => {
    revision += 1;
    if (savedEmail !== null && emailField.value.trim().toLowerCase() !== savedEmail) {
      passwordField.value = '';
      rememberBox.checked = false;
    }
  });
  passwordField.addEventListener('input', () => {
    revision += 1;
    setNotice(null);
  });
  form.addEventListener('submit', submitPassword);

  // ---- account-password card ----
  const cards = []; // { parent, node }
  let cardNote = null; // { text, pair, extra } shown in the form's status line

  function field(labelText, input) {
    const label = el('label', 'field');
    label.append(el('span', 'field-label', labelText), input);
    return label;
  }

  function passwordInput(max, min) {
    const input = el('input');
    input.type = 'password';
    input.maxLength = max;
    if (min) input.minLength = min;
    input.autocomplete = 'new-password';
    return input;
  }

  function renderCardNote(line) {
    if (!cardNote) {
      line.textContent = '';
    } else if (cardNote.pair) {
      line.textContent = pick(cardNote.pair) + (cardNote.extra ? pick(cardNote.extra) : '');
    } else {
      line.textContent = cardNote.text;
    }
  }

  function buildCard() {
    const panel = el('section', 'panel password-card');
    panel.append(el('h3', null, L('Account password', '账户密码')));
    const status = el('p', 'card-status');
    // It names the signed-in user; the card is built again on a language change.
    status.setAttribute('data-no-i18n', '');
    panel.append(status);
    const current = auth.user;
    if (!current) {
      status.textContent = L('Sign in to set or change your account password. Research requires sign-in.',
        '请先登录后设置或修改账户密码。研究功能需登录使用。');
      const go = button('secondary-button', L('Sign in →', '前往登录 →'));
      go.addEventListener('click', () => {
        show('code');
        auth.openSignIn();
      });
      panel.append(go);
      return panel;
    }
    status.textContent = String(current.email) + ' · ' +
      (current.has_password === true ? L('Password is configured', '已设置密码') : L('No account password yet', '尚未设置账户密码'));
    panel.append(el('p', 'panel-text', L('Passwords are salted and hashed on the server. Email-code login remains available for recovery.',
      '密码在服务器加盐哈希保存。仍可使用邮箱验证码登录和找回。')));

    const cardForm = el('form', 'card-form');
    cardForm.noValidate = true;
    const currentField = passwordInput(128);
    currentField.autocomplete = 'current-password';
    currentField.name = 'current_password';
    const currentLabel = field(L('Current password (or use the email proof below)', '当前密码（也可使用下方邮箱验证码）'), currentField);
    currentLabel.hidden = current.has_password !== true;
    const codeButton = button('secondary-button', L('Email a password-setting code', '发送密码设置验证码'));
    const codeField = el('input');
    codeField.type = 'text';
    codeField.inputMode = 'numeric';
    codeField.maxLength = 6;
    codeField.name = 'code';
    codeField.autocomplete = 'one-time-code';
    const newField = passwordInput(128, 12);
    newField.required = true;
    newField.name = 'new_password';
    const confirmField = passwordInput(128);
    confirmField.required = true;
    confirmField.name = 'confirm_password';
    const save = el('button', 'primary-button', L('Save password', '保存密码'));
    save.type = 'submit';
    const line = el('p', 'card-note');
    line.setAttribute('role', 'status');
    renderCardNote(line);
    cardForm.append(
      currentLabel,
      codeButton,
      field(L('Password-setting code (required for initial setup or reset)', '密码设置验证码（首次设置或重置时填写）'), codeField),
      field(L('New password (12–128 characters)', '新密码（12–128 个字符）'), newField),
      field(L('Confirm new password', '确认新密码'), confirmField),
      save,
      line);
    panel.append(cardForm);

    const note = (value) => {
      cardNote = value;
      for (const entry of cards) {
        const target = entry.node.querySelector('.card-note');
        if (target) renderCardNote(target);
      }
    };

    codeButton.addEventListener('click', async () => {
      codeButton.disabled = true;
      try {
        await auth.passwordCode();
        note({ pair: TEXT.codeSent });
      } catch (e) {
        note({ text: messageOf(e) });
      } finally {
        codeButton.disabled = false;
      }
    });

    cardForm.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (!cardForm.reportValidity()) return;
      const fresh = newField.value;
      if (fresh !== confirmField.value) {
        note({ pair: TEXT.mismatch });
        return;
      }
      const currentPassword = currentField.value;
      const code = codeField.value.trim();
      if (!currentPassword && !/^[0-9]{6}$/.test(code)) {
        note({ pair: TEXT.needProof });
        return;
      }
      const body = { password: fresh };
      if (currentPassword) body.current_password = currentPassword;
      else body.code = code;
      const base = auth.base;
      const email = auth.user ? auth.user.email : '';
      save.disabled = true;
      try {
        await auth.setPassword(body);
        let updateFailed = false;
        if (hasBridge()) {
          try {
            await vault('update_if_saved', { base, email, password: fresh });
          } catch (e) {
            updateFailed = true;
            await vault('forget', { base }).catch(() => {});
          }
        }
        for (const input of [currentField, codeField, newField, confirmField]) input.value = '';
        storeMethod('password');
        note({ pair: TEXT.saved, extra: updateFailed ? TEXT.updateFailed : null });
      } catch (e) {
        note({ text: messageOf(e) });
      } finally {
        save.disabled = false;
      }
    });
    return panel;
  }

  function rebuildCards() {
    for (const entry of cards) {
      if (!entry.node.isConnected) continue;
      const fresh = buildCard();
      entry.node.replaceWith(fresh);
      entry.node = fresh;
    }
  }

  function mount(parent) {
    const node = buildCard();
    parent.appendChild(node);
    for (let i = cards.length - 1; i >= 0; i -= 1) {
      if (!cards[i].node.isConnected) cards.splice(i, 1);
    }
    cards.push({ parent, node });
    return node;
  }

  // ---- reactions to the other scripts ----
  window.addEventListener('varnoke-auth-changed', () => {
    cardNote = null;
    if (!auth.user) {
      show(method, { store: false, invalidate: false, keepMessage: true });
      passwordField.value = '';
      restore();
    }
    renderAccountButton();
    rebuildCards();
  });

  window.addEventListener('varnoke-api-changed', () => {
    revision += 1;
    passwordField.value = '';
    emailField.value = '';
    $('email').value = '';
    rememberBox.checked = false;
    savedEmail = null;
    forgetButton.hidden = true;
    restore();
  });

  window.addEventListener('varnoke-language', () => {
    relabel();
    rebuildCards();
  });

  window.ZorvPasswordSettings = Object.freeze({ mount });

  relabel();
  show(method, { store: false, invalidate: true });
  restore();
})();
