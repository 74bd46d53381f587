// Page scripts shared by the window tests that run signed in, inside the
// network namespace with the identity stand-in (window_journey.sh).
#pragma once

namespace varnoke::smoke {

// Waits for a condition in the page, polling, at most 20 s; a time-out names
// what was awaited and what the page says. Defined in every script that needs it.
inline constexpr const char* kWaitFor = R"JS(
  const waitFor = async (check, what) => {
    const end = Date.now() + 20000;
    while (!check()) {
      if (Date.now() > end) {
        const message = document.getElementById('auth-message').textContent;
        const status = (document.getElementById('research-status') || {}).textContent;
        throw new Error('timed out waiting for ' + what + ' (' + message + ' / ' + status + ')');
      }
      await new Promise((r) => setTimeout(r, 25));
    }
  };
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
)JS";

// Signs in by code as window@example.org and waits for the workspace; follows
// kWaitFor. Defines `$` for what follows it.
inline constexpr const char* kSignInByCode = R"JS(
  const $ = (id) => document.getElementById(id);
  $('email').value = 'window@example.org';
  $('request-form').requestSubmit();
  await waitFor(() => !$('verify-form').hidden, 'the code form');
  $('code').value = '246810';
  $('verify-form').requestSubmit();
  await waitFor(() => !$('app').hidden, 'the frame');
  await waitFor(() => window.ZorvResearch.state !== null, 'the workspace');
)JS";

}  // namespace varnoke::smoke
