#!/usr/bin/env bash
# The effect build's editor inside a host, under an X server (Xvfb) with a window
# manager: the host loads the VST3 bundle and opens its editor; the web view shows
# the page (the screen's middle is not one flat colour), the page's start reaches
# "ql_ready" (written to the QUILLORN_DIAG_FILE file with "wasm" and an integer
# "snapshotSeq"), and closing the host on an interrupt ends the web view with it,
# as does killing the host.
#
#   editor_in_host.sh <host> <Quillorn FX.vst3> <xwd_colours.mjs> <node> <wasm served: 0|1> [artifact dir]
set -euo pipefail
host=$1
bundle=$2
colours=$3
node=$4
wasm=$5
artifacts=${6:-}

smoke=fx_editor_in_host
source "$(dirname "$0")/../support/desktop_session.sh"
require_tools Xvfb jackd jack_lsp xwd xprop matchbox-window-manager
start_session quillorn-fx-editor 1400x900x24
start_window_manager
unset QUILLORN_SUPPORT_SMOKE
export QUILLORN_NO_TELEMETRY=1
export QUILLORN_DIAG_FILE=$work/diag.json

start_app "$host" "$bundle" 170
within 600 test -s "$QUILLORN_DIAG_FILE" || fail "the page did not reach ql_ready"
diag=$(cat "$QUILLORN_DIAG_FILE")
echo "$smoke: ql_ready wrote $diag"
"$node" -e '
  const d = JSON.parse(process.argv[1]);
  const ok = Number.isInteger(d.snapshotSeq) && d.wasm === (process.argv[2] === "1") && Number.isInteger(d.blocks);
  process.exit(ok ? 0 : 1);' "$diag" "$wasm" || fail "unexpected ql_ready payload: $diag"
# In a plug-in JUCE starts the web view in a copy of the host process, forked
# without exec, which starts WebKit's processes.
ps -o args= --ppid "$app_pid" | grep -qF -- "$host $bundle" || fail "no forked copy of the host for the web view"
ps -o args= -s "$app_pid" | grep -q WebKitWebProcess || fail "no WebKit process"

drawn=false
for attempt in 1 2 3 4 5; do
  xwd -root -silent >"$work/screen.xwd" || fail "xwd failed"
  measured=$("$node" "$colours" "$work/screen.xwd")
  n=$(sed -E 's/colours=([0-9]+).*/\1/' <<<"$measured")
  if [ "$n" -ge 16 ]; then drawn=true; break; fi
  sleep 1
done
echo "$smoke: screen middle $measured"
if [ -n "$artifacts" ]; then mkdir -p "$artifacts" && cp "$work/screen.xwd" "$artifacts/fx-editor.xwd"; fi
$drawn || fail "the editor's window is blank"

quit_app
grep -q "host: Quillorn FX's editor shown" "$work/app.log" || fail "the host showed no editor"
grep -q "fx editor: loading http://127.0.0.1:" "$work/app.log" || fail "no loading line in the log"
grep -q "page: ready" "$work/app.log" || fail "no ready line in the log"
grep -q "host: closed" "$work/app.log" || fail "the host did not close the plug-in"

# A host that crashes cannot close the editor; the web view's process must still
# end with it rather than run on.
rm -f "$QUILLORN_DIAG_FILE"
start_app "$host" "$bundle" 170
within 600 test -s "$QUILLORN_DIAG_FILE" || fail "the page did not reach ql_ready a second time"
kill_app
echo "$smoke: the page showed inside the host, reached ql_ready, and nothing was left behind, also by a killed host"
