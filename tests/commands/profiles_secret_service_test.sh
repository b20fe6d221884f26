#!/usr/bin/env bash
# Runs the profile commands' Secret Service case against a real gnome-keyring on a private session
# bus, in a temporary HOME and XDG_RUNTIME_DIR, so the developer's own keyring is never touched. The
# keyring is unlocked with a password on standard input, so no prompt can appear.
#   profiles_secret_service_test.sh TEST_PROGRAM
# Exits 77 (skipped) when dbus-run-session or gnome-keyring-daemon is missing.
set -euo pipefail

program=$1
inner=${2:-}

if [[ -z "$inner" ]]; then
  for tool in dbus-run-session gnome-keyring-daemon timeout; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit 77; }
  done
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 0700 "$scratch/home" "$scratch/runtime"
  # Only read by a thread-sanitizer build.
  export TSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/../platform" && pwd)/glib.tsan-suppressions ${TSAN_OPTIONS:-}"
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  timeout --kill-after=5 40 dbus-run-session -- bash "$0" "$program" inside
  exit 0
fi

# The daemon lives on this private bus and leaves when dbus-run-session closes it.
eval "$(printf 'vessmark-test-keyring' | gnome-keyring-daemon --unlock --components=secrets)"
VESSMARK_SECRET_SERVICE_TEST=1 exec "$program" --gtest_filter='ProfilesOnTheSecretService.*'
