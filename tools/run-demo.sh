#!/usr/bin/env bash
# Installs what is missing, builds, starts the local MRIM service with its demo accounts and signs a
# client in as a demo user: the desktop program when a display is there, else the console client.
# Stopping the client stops the service. Extra arguments go to the client.
#   KESTRIX_DEMO_USER=bob ./run     sign in as bob@kestrix.test instead of alice@kestrix.test
#   KESTRIX_BUILD_DIR=build/x ./run build there instead of build/plain (the test script's plain build)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build=${KESTRIX_BUILD_DIR:-build/plain}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(kestrix-localserver kestrix-cli)
with_display=0
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then with_display=1; fi
if [ "$with_display" = 1 ] && cmake --build "$build" --target help | grep -q '^kestrix:'; then targets+=(kestrix); fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

workdir=$(mktemp -d)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Free ports, chosen by the service itself; it prints them on a "PORTS" line, then "READY".
"$build/tools/kestrix-localserver" --demo </dev/null >"$workdir/service.out" 2>"$workdir/service.log" &
service_pid=$!
for _ in $(seq 1 100); do
  grep -q '^READY' "$workdir/service.out" 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$workdir/service.log" >&2; exit 1; }
  sleep 0.1
done
grep -q '^READY' "$workdir/service.out" || { echo "the local service did not start" >&2; exit 1; }
ports=$(grep '^PORTS' "$workdir/service.out")
redirector=$(sed -n 's/.*redirector=\([0-9]*\).*/\1/p' <<<"$ports")
avatar=$(sed -n 's/.*avatar=\([0-9]*\).*/\1/p' <<<"$ports")
grep '^DEMO' "$workdir/service.out" | sed 's/^DEMO /demo account: /'
# The service made a self-signed certificate for this run; the client trusts exactly that one.
pin=$(sed -n 's/^TLS sha256=//p' "$workdir/service.out")
tls_args=()
if [ -n "$pin" ]; then tls_args=(--tls required --tls-pin "$pin"); fi

user=${KESTRIX_DEMO_USER:-alice}
mail="$user@kestrix.test"
export KESTRIX_PASSWORD=demo  # the demo accounts' published password
desktop="$build/app/kestrix"
if [ "$with_display" = 1 ] && [ -x "$desktop" ]; then
  echo "Signing in as $mail in the desktop client; write to echo@kestrix.test and it answers."
  "$desktop" --redirector "127.0.0.1:$redirector" --avatar-host "127.0.0.1:$avatar" --mail "$mail" \
    --nick "$user" "${tls_args[@]}" "$@"
else
  if [ "$with_display" = 1 ]; then
    echo "The desktop client is not built here, so the console client runs instead."
  else
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the console client runs instead."
  fi
  echo "Signing in as $mail. Try: SendMessage<TAB>echo@kestrix.test<TAB>hello   (end with Ctrl-D or quit)"
  "$build/tools/cli/kestrix-cli" --redirector "127.0.0.1:$redirector" --mail "$mail" --nick "$user" "${tls_args[@]}" "$@"
fi
