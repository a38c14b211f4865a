#!/usr/bin/env bash
# Inside the test session bus: unlock a headless keyring, then run the tests.
set -euo pipefail
eval "$(printf %s e2e-keyring-pass | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL
[ $# -gt 0 ] || set -- tests/e2e/
node --test --test-concurrency=1 "$@"
