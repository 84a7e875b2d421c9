#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine with apt-get, and checks the installed
# programs: --version and --help, a sign-in of kestrix-cli against kestrix-localserver --demo
# (127.0.0.1 only) with one message to the echo contact, an avatar served from share/kestrix, the
# desktop entry and the AppStream metadata, and the desktop entry's command opening a window.
# Needs root (or sudo) for apt-get; the package stays installed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=build/package
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "=== package: build ==="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=OFF \
  -DKESTRIX_BUILD_BENCH=OFF -DKESTRIX_BUILD_PACKAGE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/kestrix_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/kestrix_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "=== package: install ==="
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y --reinstall "./$deb"

app_id=org.kestrix.Kestrix
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Everything the programs write goes below the scratch folder, never into this user's home.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset KESTRIX_PASSWORD

fail() {
  echo "check-package: $*" >&2
  exit 1
}

echo "=== package: installed files ==="
for f in /usr/bin/kestrix /usr/bin/kestrix-cli /usr/bin/kestrix-localserver \
  /usr/share/kestrix/Music/167.wav /usr/share/kestrix/banner.jpg /usr/share/kestrix/about.jpg \
  /usr/share/kestrix/avatars/alice@kestrix.test.jpg \
  /usr/share/icons/hicolor/48x48/apps/$app_id.png /usr/share/icons/hicolor/128x128/apps/$app_id.png \
  /usr/share/icons/hicolor/256x256/apps/$app_id.png /usr/share/icons/hicolor/scalable/apps/$app_id.svg; do
  [ -f "$f" ] || fail "missing $f"
done
for page in kestrix kestrix-cli kestrix-localserver; do
  man -w "$page" >/dev/null || fail "no manual page for $page"
done
desktop-file-validate /usr/share/applications/$app_id.desktop
appstreamcli validate --no-net /usr/share/metainfo/$app_id.metainfo.xml

echo "=== package: --version and --help ==="
kestrix --version
kestrix-cli --help
kestrix-localserver --version
# Every option of every program names its default in --help.
for program in kestrix kestrix-cli kestrix-localserver; do
  "$program" --help | awk -v program="$program" '
    /^  -/ { if (block != "") check(); block = $0; next }
    /^   / && block != "" { block = block " " $0; next }
    { if (block != "") check(); block = "" }
    END { if (block != "") check(); exit bad }
    function check() {
      if (block !~ /^  -(h|v),|--help-all/ && block !~ /default/) { print program ": no default in: " block; bad = 1 }
      block = ""
    }' || fail "an option of $program has no default in --help"
done

echo "=== package: sign-in of the installed console client ==="
mkfifo "$work/server.out" "$work/cli.in" "$work/cli.out"
kestrix-localserver --demo --quiet </dev/null >"$work/server.out" &
server_pid=$!
exec {server_out}<"$work/server.out"
redirector="" avatar="" pin=""
while read -r -t 30 line <&"$server_out"; do
  case $line in
    "TLS sha256="*) pin=${line#TLS sha256=} ;;
    PORTS*)
      redirector=$(sed -n 's/.*redirector=\([0-9]*\).*/\1/p' <<<"$line")
      avatar=$(sed -n 's/.*avatar=\([0-9]*\).*/\1/p' <<<"$line")
      ;;
    READY) break ;;
  esac
done
[ -n "$redirector" ] || fail "the local service did not print its ports"

# The demo service made a self-signed certificate for this run: the client trusts exactly that one.
tls_args=()
if [ -n "$pin" ]; then tls_args=(--tls required --tls-pin "$pin"); fi
KESTRIX_PASSWORD=demo timeout 60 kestrix-cli --redirector "127.0.0.1:$redirector" \
  --mail alice@kestrix.test "${tls_args[@]}" <"$work/cli.in" >"$work/cli.out" &
cli_pid=$!
exec {cli_in}>"$work/cli.in" {cli_out}<"$work/cli.out"
expect() {
  local wanted=$1 line
  while read -r -t 30 line <&"$cli_out"; do
    echo "  $line"
    [[ $line == $wanted ]] && return 0
  done
  fail "kestrix-cli never printed $wanted"
}
expect "OnSuccesAuthorize*"
printf 'SendMessage\techo@kestrix.test\thello from the package check\n' >&"$cli_in"
expect $'OnMessage\t'"*echo@kestrix.test*"
echo quit >&"$cli_in"
wait "$cli_pid" || fail "kestrix-cli did not end cleanly"
exec {cli_in}>&- {cli_out}<&-

echo "=== package: avatar served from share/kestrix ==="
exec {http}<>"/dev/tcp/127.0.0.1/$avatar"
printf 'GET /kestrix.t/alice/_mrimavatar HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&"$http"
read -r -t 30 status <&"$http" || true
exec {http}<&-
[[ $status == *" 200 "* ]] || fail "the avatar server answered: $status"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""

echo "=== package: the desktop entry opens a window ==="
command=$(sed -n 's/^Exec=//p' /usr/share/applications/$app_id.desktop)
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  '"$command"' &
  program=$!
  if ! timeout 60 xdotool search --sync --onlyvisible --pid "$program" >/dev/null; then
    kill "$program"; exit 1
  fi
  kill "$program"
  wait "$program" 2>/dev/null || true
' || fail "\"$command\" from the desktop entry opened no window"
# Everything the programs wrote lies in the scratch HOME and XDG folders, none of it beside the
# programs or among their shipped files.
changed=$(find /usr/bin/kestrix* /usr/share/kestrix -type f -newer "$deb" 2>/dev/null || true)
[ -z "$changed" ] || fail "written beside the programs: $changed"
find "$work" -type f | sed 's/^/  wrote: /'
echo "check-package: the package builds, installs and works"
