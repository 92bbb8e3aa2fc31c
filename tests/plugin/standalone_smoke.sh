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

smoke=standalone_smoke
source "$(dirname "$0")/support/desktop_session.sh"
require_tools Xvfb jackd jack_rec jack_lsp
start_session quillorn-smoke 1280x800x24

start_app "$app"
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

quit_app
grep -q "instrument: prepareToPlay 48000 Hz" "$work/app.log" || fail "no prepareToPlay line in the log"
echo "standalone_smoke: started, played into JACK and quit cleanly"
