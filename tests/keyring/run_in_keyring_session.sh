#!/bin/sh
# Runs a test program in a private D-Bus session with a GNOME keyring of its own, unlocked, under a
# temporary HOME and XDG folders, so that nothing touches the user's keyring or settings.
# Exits 77 (skipped) only when dbus-run-session or gnome-keyring-daemon is not installed.
set -eu
for tool in dbus-run-session gnome-keyring-daemon gdbus; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset KESTRIX_PASSWORD
dbus-run-session -- sh -c '
  printf "keyring-of-the-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  if ! gdbus wait --session --timeout 30 org.freedesktop.secrets; then
    echo "the keyring did not appear on the session bus" >&2
    kill "$keyring"
    exit 1
  fi
  status=0
  "$@" || status=$?
  kill "$keyring"
  wait "$keyring" 2>/dev/null || true
  exit "$status"
' sh "$@"
