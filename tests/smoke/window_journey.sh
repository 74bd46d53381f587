#!/usr/bin/env bash
# A window test that signs in (the journey, the file choosers), run inside the
# private network namespace of tests/support/netns/run: the identity stand-in on
# the official host names (stopped by its process id afterwards, and ending
# with this script however it ends), then the window test on a private Xvfb.
# Usage: window_journey.sh NODE WINDOW_TEST [--window-manager] [TEST_ARG...]
# (--window-manager: see with-xvfb).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
node="$1"
test_binary="$2"
shift 2
xvfb_options=()
if [ "${1:-}" = "--window-manager" ]; then
  xvfb_options+=(--window-manager)
  shift
fi
control="$VARNOKE_TEST_WORK/identity"
mkdir -p "$control"
setpriv --pdeathsig TERM "$node" "$here/../support/identity/server.mjs" --tls "$VARNOKE_TEST_TLS_DIR" --control "$control" \
  --listen 127.0.0.1:8080 --listen 127.0.0.1:443 >"$control/log" 2>&1 &
stand_in=$!
stop_stand_in() { kill "$stand_in" 2>/dev/null; wait "$stand_in" 2>/dev/null || true; }
trap stop_stand_in EXIT
for _ in $(seq 300); do
  [ -e "$control/ready" ] && break
  sleep 0.05
done
if [ ! -e "$control/ready" ]; then
  echo "window_journey: the identity stand-in did not start" >&2
  cat "$control/log" >&2
  exit 1
fi
bash "$here/with-xvfb" "${xvfb_options[@]}" "$test_binary" "$@"
