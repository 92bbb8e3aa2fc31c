#!/usr/bin/env bash
# The standalone application started as a user starts it, on a machine without a
# sound card or screen: under an X server (Xvfb) with a JACK server on its dummy
# driver. Checks that
#  - it opens its JACK client and plays into it (recorded with jack_rec);
#  - an interrupt (SIGINT, Ctrl+C in a terminal) and SIGTERM (a session ending)
#    quit it cleanly, with no process left behind, after saving its state as a
#    closed window does: the patch as edited while it ran, which the next start
#    restores;
#  - an audio input turned on in an earlier session opens again (JACK input ports,
#    the processor's input bus).
#
#   standalone_smoke.sh <Quillorn executable> <wav_level.mjs> <node> [audible]
#
# With "audible" the recording must not be silent (the demo patch plays).
set -euo pipefail
app=$1
level=$2
node=$3
expect=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
settings_tool=$here/standalone_settings.mjs

smoke=standalone_smoke
source "$here/support/desktop_session.sh"
require_tools Xvfb jackd jack_rec jack_lsp xprop
start_session quillorn-smoke 1280x800x24
unset QUILLORN_SUPPORT_SMOKE
export QUILLORN_NO_TELEMETRY=1
export QUILLORN_DIAG_FILE=$work/diag.json
settings=$HOME/.config/Quillorn.settings
mkdir -p "$HOME/.config"

# The state the application starts from: the demo patch without its last block
# (so a start from it shows) and without its links, which the page sends back as
# the patch's "connectionOrder" once it sees the world: an edit made while the
# application runs, which only a save at quit keeps.
"$node" -e '
  const fs = require("fs");
  const doc = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  doc.blocks.pop();
  delete doc.connectionOrder;
  fs.writeFileSync(process.argv[2], JSON.stringify(doc));' \
  "$here/../../resources/04-rotating-sequencer.quillorn" "$work/start.json"
blocks=$("$node" -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).blocks.length)' "$work/start.json")

# Starts the application and waits for its page; the page must show the patch of
# `blocks` blocks the settings hold.
start_and_wait() {
  rm -f "$QUILLORN_DIAG_FILE"
  start_app "$app"
  within 300 sh -c 'jack_lsp | grep -qx "Quillorn:out_2"' || fail "the application opened no JACK output"
  await_page_ready "$node"
  "$node" -e 'process.exit(JSON.parse(require("fs").readFileSync(process.argv[1])).blocks === Number(process.argv[2]) ? 0 : 1)' \
    "$QUILLORN_DIAG_FILE" "$blocks" || fail "the page did not show the saved patch: $(cat "$QUILLORN_DIAG_FILE")"
}

# The state saved at quit holds the start patch with the page's edit.
expect_edited_state() {
  local signal=$1 saved
  saved=$("$node" "$settings_tool" read "$settings") || fail "no state was saved on SIG$signal"
  "$node" -e '
    const saved = JSON.parse(process.argv[1]);
    const start = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
    const edited = Array.isArray(saved.connectionOrder) && saved.connectionOrder.length > 0;
    process.exit(edited && saved.blocks.length === start.blocks.length && saved.meta.title === start.meta.title ? 0 : 1);' \
    "$saved" "$work/start.json" || fail "the state saved on SIG$signal is not the edited patch: $saved"
  echo "$smoke: SIG$signal saved the edited patch"
}

# 1. Plays into JACK; an interrupt saves the edited patch.
"$node" "$settings_tool" write "$settings" "$work/start.json"
start_and_wait
jack_rec -f "$work/out.wav" -d 3 -b 16 Quillorn:out_1 Quillorn:out_2 >"$work/rec.log" 2>&1 || fail "jack_rec failed"
measured=$("$node" "$level" "$work/out.wav") || fail "no recording"
echo "$smoke: recorded $measured"
frames=$(sed -E 's/.*frames=([0-9]+).*/\1/' <<<"$measured")
[ "$frames" -ge 96000 ] || fail "the recording is too short ($frames frames)"
if [ "$expect" = audible ]; then
  rms=$(sed -E 's/.*rms=([0-9.e-]+).*/\1/' <<<"$measured")
  "$node" -e "process.exit(Number(process.argv[1]) > 1e-4 ? 0 : 1)" "$rms" || fail "the demo patch is silent"
fi
quit_app INT
grep -q "instrument: prepareToPlay 48000 Hz" "$work/app.log" || fail "no prepareToPlay line in the log"
grep -q "instrument: quitting on SIGINT" "$work/app.log" || fail "no quitting line in the log"
expect_edited_state INT

# 2. The next start restores the edited patch; SIGTERM saves it again.
edited=$("$node" "$settings_tool" read "$settings")
start_and_wait
sleep 3 # the page's first snapshots come before the world has linked its blocks
quit_app TERM
[ "$("$node" "$settings_tool" read "$settings")" = "$edited" ] || fail "the restored patch changed on the way: $edited became $("$node" "$settings_tool" read "$settings")"

# 3. From the start patch again, with the audio input a user turned on in an
#    earlier session: the input opens, and SIGTERM saves the page's edit.
"$node" "$settings_tool" write "$settings" "$work/start.json" input
start_and_wait
within 50 sh -c 'jack_lsp | grep -qx "Quillorn:in_2"' || fail "the audio input did not open again"
grep -q "instrument: prepareToPlay 48000 Hz, [0-9]* frames, 2 in / 2 out" "$work/app.log" \
  || fail "the processor has no input: $(grep prepareToPlay "$work/app.log")"
sleep 3
quit_app TERM
grep -q "instrument: quitting on SIGTERM" "$work/app.log" || fail "no quitting line in the log"
expect_edited_state TERM
grep -q 'audioInputDeviceName="system"' "$settings" || fail "the input choice was not kept"
echo "standalone_smoke: played into JACK, quit cleanly on SIGINT and SIGTERM keeping the edited patch, reopened its input"
