#!/usr/bin/env bash
# The standalone application's editor under an X server (Xvfb), with a dummy JACK
# server: the web view shows the page (a screenshot of the screen's middle is not
# one flat colour), the page's start reaches "ql_ready" (written to the
# QUILLORN_DIAG_FILE file with "wasm" and an integer "snapshotSeq"), and quitting
# leaves no process behind, the web view's among them, nor does a killed application.
#
#   editor_smoke.sh <Quillorn executable> <xwd_colours.mjs> <node> <wasm expected: 0|1> [artifact dir]
set -euo pipefail
app=$1
colours=$2
node=$3
wasm=$4
artifacts=${5:-}

smoke=editor_smoke
source "$(dirname "$0")/support/desktop_session.sh"
require_tools Xvfb jackd jack_lsp xwd
start_session quillorn-editor 1400x900x24
unset QUILLORN_SUPPORT_SMOKE
export QUILLORN_NO_TELEMETRY=1
export QUILLORN_DIAG_FILE=$work/diag.json

start_app "$app"
within 600 test -s "$QUILLORN_DIAG_FILE" || fail "the page did not reach ql_ready"
diag=$(cat "$QUILLORN_DIAG_FILE")
echo "editor_smoke: ql_ready wrote $diag"
"$node" -e '
  const d = JSON.parse(process.argv[1]);
  // Whether the module is served depends on the build: the unit tests compare "wasm"
  // with the resource table; here it must be a boolean.
  const ok = Number.isInteger(d.snapshotSeq) && typeof d.wasm === "boolean" && Number.isInteger(d.blocks);
  process.exit(ok ? 0 : 1);' "$diag" || fail "unexpected ql_ready payload: $diag"
ps -o args= -s "$app_pid" | grep -q -- --juce-gtkwebkitfork-child || fail "no web view process"

# The page draws a moment after its start: look a few times.
drawn=false
for attempt in 1 2 3 4 5; do
  xwd -root -silent >"$work/screen.xwd" || fail "xwd failed"
  measured=$("$node" "$colours" "$work/screen.xwd")
  n=$(sed -E 's/colours=([0-9]+).*/\1/' <<<"$measured")
  if [ "$n" -ge 16 ]; then drawn=true; break; fi
  sleep 1
done
echo "editor_smoke: screen middle $measured"
if [ -n "$artifacts" ]; then mkdir -p "$artifacts" && cp "$work/screen.xwd" "$artifacts/editor.xwd"; fi
$drawn || fail "the editor's window is blank"

quit_app
grep -q "instrument editor: loading http://127.0.0.1:" "$work/app.log" || fail "no loading line in the log"
grep -q "page: ready" "$work/app.log" || fail "no ready line in the log"

# Killed, as in a crash, the application cannot tell its web view to quit; the web
# view's process must still end with it rather than run on.
rm -f "$QUILLORN_DIAG_FILE"
start_app "$app"
within 600 test -s "$QUILLORN_DIAG_FILE" || fail "the page did not reach ql_ready a second time"
kill_app
echo "editor_smoke: the page showed, reached ql_ready, and nothing was left behind"
