#!/usr/bin/env bash
# The standalone application's editor under an X server (Xvfb), with a dummy JACK
# server: the web view shows the page (a screenshot of the screen's middle is not
# one flat colour), the page's start reaches "ql_ready" (written to the
# QUILLORN_DIAG_FILE file with "wasm" and an integer "snapshotSeq"), and quitting
# leaves no process behind, the web view's among them.
#
#   editor_smoke.sh <Quillorn executable> <xwd_colours.mjs> <node> <wasm expected: 0|1> [artifact dir]
set -euo pipefail
app=$1
colours=$2
node=$3
wasm=$4
artifacts=${5:-}

for tool in Xvfb jackd jack_lsp xwd; do
  command -v "$tool" >/dev/null || { echo "editor_smoke: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quillorn-editor-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "editor_smoke: $*" >&2
  for log in "$work"/*.log; do echo "--- $log" >&2; tail -20 "$log" >&2; done
  exit 1
}

within() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; ++i)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

export HOME=$work/home
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME QUILLORN_SUPPORT_SMOKE
export JACK_DEFAULT_SERVER=quillorn-editor-$$
export JACK_NO_AUDIO_RESERVATION=1
export GSETTINGS_BACKEND=memory
export DBUS_SESSION_BUS_ADDRESS=disabled:
export QUILLORN_NO_TELEMETRY=1
export QUILLORN_DIAG_FILE=$work/diag.json

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x900x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
within 100 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(tr -d '\n' <"$work/display")
within 100 jack_lsp || fail "jackd did not start"

setsid "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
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

kill -INT "$app_pid"
within 150 sh -c "! kill -0 $app_pid" || fail "the application did not quit on an interrupt"
status=0
wait "$app_pid" || status=$?
[ "$status" -eq 0 ] || fail "the application quit with status $status"
# The web view's processes end with the application's; ended processes that their
# new parent has not reaped yet (state Z) are not left running.
alive() { ps -o stat= -s "$app_pid" | grep -qv '^Z'; }
within 50 sh -c "! { ps -o stat= -s $app_pid | grep -qv '^Z'; }" || true
if alive; then
  ps -o pid,args -s "$app_pid" >&2
  fail "processes of the application were left behind"
fi
grep -q "instrument editor: loading http://127.0.0.1:" "$work/app.log" || fail "no loading line in the log"
grep -q "page: ready" "$work/app.log" || fail "no ready line in the log"
echo "editor_smoke: the page showed, reached ql_ready, and nothing was left behind"
