#!/usr/bin/env bash
# The standalone application started as a user starts it, on a machine without a
# sound card or screen: under an X server (Xvfb) with a JACK server on its dummy
# driver. Checks that it opens its JACK client and plays into it (recorded with
# jack_rec), and that an interrupt (SIGINT, as from a terminal) quits it cleanly
# with no process left behind.
#
#   standalone_smoke.sh <Quillorn executable> <wav_level.mjs> <node> [audible]
#
# With "audible" the recording must not be silent (the demo patch plays).
set -euo pipefail
app=$1
level=$2
node=$3
expect=${4:-}

for tool in Xvfb jackd jack_rec jack_lsp; do
  command -v "$tool" >/dev/null || { echo "standalone_smoke: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quillorn-smoke-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "standalone_smoke: $*" >&2
  for log in "$work"/*.log; do echo "--- $log" >&2; tail -20 "$log" >&2; done
  exit 1
}

# waits up to $1 tenths of a second for the command after it to succeed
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
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
export JACK_DEFAULT_SERVER=quillorn-smoke-$$
export JACK_NO_AUDIO_RESERVATION=1
# No session bus here: JUCE asks gsettings for the desktop theme, which would
# otherwise start a bus of its own (dbus-launch) that outlives the application.
export GSETTINGS_BACKEND=memory
export DBUS_SESSION_BUS_ADDRESS=disabled:

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
within 100 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(tr -d '\n' <"$work/display")
within 100 jack_lsp || fail "jackd did not start"

# A session of its own, so that whatever the application starts can be found.
setsid "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
within 300 sh -c 'jack_lsp | grep -qx "Quillorn:out_2"' || fail "the application opened no JACK output"

jack_rec -f "$work/out.wav" -d 3 -b 16 Quillorn:out_1 Quillorn:out_2 >"$work/rec.log" 2>&1 || fail "jack_rec failed"
measured=$("$node" "$level" "$work/out.wav") || fail "no recording"
echo "standalone_smoke: recorded $measured"
frames=$(sed -E 's/.*frames=([0-9]+).*/\1/' <<<"$measured")
[ "$frames" -ge 96000 ] || fail "the recording is too short ($frames frames)"
if [ "$expect" = audible ]; then
  rms=$(sed -E 's/.*rms=([0-9.e-]+).*/\1/' <<<"$measured")
  "$node" -e "process.exit(Number(process.argv[1]) > 1e-4 ? 0 : 1)" "$rms" || fail "the demo patch is silent"
fi

kill -INT "$app_pid"
within 150 sh -c "! kill -0 $app_pid" || fail "the application did not quit on an interrupt"
status=0
wait "$app_pid" || status=$?
[ "$status" -eq 0 ] || fail "the application quit with status $status"
# The editor's web view processes end with the application; ended ones that their
# new parent has not reaped yet (state Z) are not left running.
within 50 sh -c "! { ps -o stat= -s $app_pid | grep -qv '^Z'; }" || true
if ps -o stat= -s "$app_pid" | grep -qv '^Z'; then
  ps -o pid,args -s "$app_pid" >&2
  fail "processes of the application were left behind"
fi
grep -q "instrument: prepareToPlay 48000 Hz" "$work/app.log" || fail "no prepareToPlay line in the log"
echo "standalone_smoke: started, played into JACK and quit cleanly"
