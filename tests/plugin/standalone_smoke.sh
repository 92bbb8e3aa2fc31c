#!/usr/bin/env bash
# The standalone application started as a user starts it, on a machine without a
# sound card or screen: under an X server (Xvfb) with a JACK server on its dummy
# driver. Checks that
#  - it opens its JACK client and plays into it (recorded with jack_rec);
#  - an interrupt (SIGINT, Ctrl+C in a terminal), SIGTERM (a session ending) and
#    SIGHUP (its terminal closing) quit it cleanly, with no process left behind,
#    after saving its state as a closed window does: the patch as edited while it
#    ran, which the next start restores;
#  - an audio input turned on in an earlier session opens again (JACK input ports,
#    the processor's input bus);
#  - its X server going away first (Ctrl+C reaching an xvfb-run's server too)
#    ends it after it saved the edited patch;
#  - a few seconds after the page's edit the session is saved while it runs, once,
#    so that SIGKILL then loses nothing;
#  - what an interrupted save left beside the settings is gone after a start, and
#    only that;
#  - settings that are a link into another folder stay a link and hold the session;
#  - with samples of ten minutes still loading (their sample readers at work),
#    SIGTERM quits it within a second, saving the session with them, and leaves no
#    reader behind.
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
# Until the last part, the session is not saved a few seconds after a change: only
# the ending under test can have saved the page's edit.
export QUILLORN_SESSION_SAVE_MS=600000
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
  # The last instance's client is gone from JACK before the next opens its own.
  within 300 jack_port_gone '^Quillorn' || fail "JACK kept the last instance's ports: $(jack_ports)"
  start_app "$app"
  within 300 jack_port_listed '^Quillorn:out_2$' || fail "the application opened no JACK output: $(jack_ports)"
  await_page_ready "$node"
  "$node" -e 'process.exit(JSON.parse(require("fs").readFileSync(process.argv[1])).blocks === Number(process.argv[2]) ? 0 : 1)' \
    "$QUILLORN_DIAG_FILE" "$blocks" || fail "the page did not show the saved patch: $(cat "$QUILLORN_DIAG_FILE")"
}

# The state saved at the end (SIGINT, the display going away...) holds the start
# patch with the page's edit.
expect_edited_state() {
  local ending=$1 saved
  saved=$("$node" "$settings_tool" read "$settings") || fail "no state was saved on $ending"
  "$node" -e '
    const saved = JSON.parse(process.argv[1]);
    const start = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
    const edited = Array.isArray(saved.connectionOrder) && saved.connectionOrder.length > 0;
    process.exit(edited && saved.blocks.length === start.blocks.length && saved.meta.title === start.meta.title ? 0 : 1);' \
    "$saved" "$work/start.json" || fail "the state saved on $ending is not the edited patch: $saved"
  echo "$smoke: $ending saved the edited patch"
}

# 1. Plays into JACK; an interrupt saves the edited patch.
"$node" "$settings_tool" write "$settings" "$work/start.json"
start_and_wait
timeout 60 jack_rec -f "$work/out.wav" -d 3 -b 16 Quillorn:out_1 Quillorn:out_2 >"$work/rec.log" 2>&1 || fail "jack_rec failed"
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
expect_edited_state SIGINT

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
within 50 jack_port_listed '^Quillorn:in_2$' || fail "the audio input did not open again: $(jack_ports)"
grep -q "instrument: prepareToPlay 48000 Hz, [0-9]* frames, 2 in / 2 out" "$work/app.log" \
  || fail "the processor has no input: $(grep prepareToPlay "$work/app.log")"
sleep 3
quit_app TERM
grep -q "instrument: quitting on SIGTERM" "$work/app.log" || fail "no quitting line in the log"
expect_edited_state SIGTERM
grep -q 'audioInputDeviceName="system"' "$settings" || fail "the input choice was not kept"

# 4. SIGHUP (the terminal closing) saves the page's edit, with the settings a link
#    into a dotfiles folder: the link stays, the file it leads to holds the session.
#    What interrupted saves left (JUCE's temporary beside the link, ours beside the
#    file written) goes at the start, while a file of that kind just written
#    (another instance saving now), and names no save makes, stay.
mkdir -p "$HOME/dotfiles"
"$node" "$settings_tool" write "$HOME/dotfiles/quillorn.settings" "$work/start.json"
rm -f "$settings"
ln -s ../dotfiles/quillorn.settings "$settings"
for name in .config/Quillorn_temp1a2b3c4d.settings dotfiles/.quillorn.settings.0000000000005e6f.tmp \
  .config/Quillorn_tempfeed.settings .config/.Quillorn.settings.beef.tmp .config/Quillorn_temp_.settings; do
  echo '<?xml version="1.0" encoding="UTF-8"?>' >"$HOME/$name"
done
touch -d '1 hour ago' "$HOME/.config/Quillorn_temp1a2b3c4d.settings" "$HOME/dotfiles/.quillorn.settings.0000000000005e6f.tmp" \
  "$HOME/.config/.Quillorn.settings.beef.tmp" "$HOME/.config/Quillorn_temp_.settings"
start_and_wait
[ ! -e "$HOME/.config/Quillorn_temp1a2b3c4d.settings" ] && [ ! -e "$HOME/dotfiles/.quillorn.settings.0000000000005e6f.tmp" ] \
  || fail "stale temporaries were left: $(ls -A "$HOME/.config" "$HOME/dotfiles")"
[ -e "$HOME/.config/Quillorn_tempfeed.settings" ] || fail "a fresh temporary was removed"
[ -e "$HOME/.config/.Quillorn.settings.beef.tmp" ] && [ -e "$HOME/.config/Quillorn_temp_.settings" ] \
  || fail "files no save makes were removed: $(ls -A "$HOME/.config")"
rm "$HOME/.config/Quillorn_tempfeed.settings" "$HOME/.config/.Quillorn.settings.beef.tmp" "$HOME/.config/Quillorn_temp_.settings"
sleep 3
quit_app HUP "-$app_pid" # to the process group, as a closed terminal sends it
grep -q "instrument: quitting on SIGHUP" "$work/app.log" || fail "no quitting line in the log"
[ -L "$settings" ] && [ "$(readlink "$settings")" = ../dotfiles/quillorn.settings ] || fail "the settings link was replaced"
[ "$(ls -A "$HOME/dotfiles")" = quillorn.settings ] || fail "the save left files beside the linked settings: $(ls -A "$HOME/dotfiles")"
expect_edited_state "SIGHUP (through a link)"
rm "$settings"

# 5. The X server goes first: the application saves the page's edit and ends.
"$node" "$settings_tool" write "$settings" "$work/start.json"
start_and_wait
sleep 3
kill -TERM "$xvfb_pid"
within 150 sh -c "! kill -0 $app_pid" || fail "the application did not end without its display"
status=0
wait "$app_pid" || status=$?
# Xlib's status for a lost display; the end runs no destructors of static objects
# under the still playing audio thread (JUCE reports singletons left alive then).
[ "$status" -eq 1 ] || fail "the application ended with status $status without its display"
! grep -q "JUCE Assertion failure" "$work/app.log" || fail "the end without a display was not clean"
expect_nothing_left
grep -q "instrument: the display went away, saving the session before the end" "$work/app.log" \
  || fail "no line about the display in the log"
expect_edited_state "the display going away"
start_display 1280x800x24

# 6. Running on, the page's edit is saved a few seconds after it came, once: SIGKILL
#    then loses nothing, and the next start shows it.
unset QUILLORN_SESSION_SAVE_MS
"$node" "$settings_tool" write "$settings" "$work/start.json"
start_and_wait
within 150 sh -c "'$node' '$settings_tool' read '$settings' | grep -q connectionOrder" \
  || fail "the edit was not saved while the application ran"
written=$(stat -c %i.%Y "$settings")
sleep 6 # longer than the longest wait for a save: nothing changed, nothing is written
[ "$(stat -c %i.%Y "$settings")" = "$written" ] || fail "the unchanged session was written again"
kill_app
expect_edited_state SIGKILL
edited=$("$node" "$settings_tool" read "$settings")
# JACK drops a killed client only once it notices; until then a new one by the same
# name would be renamed, and its ports would not be found.
within 300 jack_port_gone '^Quillorn:' || fail "JACK kept the killed application's ports: $(jack_ports)"
start_and_wait
quit_app TERM
[ "$("$node" "$settings_tool" read "$settings")" = "$edited" ] || fail "the patch saved before SIGKILL did not come back"
echo "$edited" >"$work/edited.json"
edited_json=$work/edited.json

# 7. Eight sampler blocks on four files of ten minutes each, which take a reader
#    seconds each (two at a time): SIGTERM while they load quits at once, their
#    readers killed, and saves the session with them.
export QUILLORN_SESSION_SAVE_MS=600000
"$node" "$here/silent_flac.mjs" "$work/long 0.flac" 600
for i in 1 2 3; do cp "$work/long 0.flac" "$work/long $i.flac"; done # four files of the same bytes
"$node" -e '
  const fs = require("fs");
  const doc = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  doc.refs = doc.refs || {};
  for (let i = 0; i < 8; ++i) {
    const name = `long ${i % 4}.flac`;
    doc.blocks.push({id: `long${i}`, type: "source.sample", x: 2 + 3 * i, y: 12, params: {track: `file:${name}`}});
    doc.refs[`file:${name}`] = {provider: "file", name, path: `${process.argv[2]}/${name}`};
  }
  fs.writeFileSync(process.argv[3], JSON.stringify(doc));' "$edited_json" "$work" "$work/loading.json"
"$node" "$settings_tool" write "$settings" "$work/loading.json"
blocks=$((blocks + 8))
start_and_wait
ps -o args= -s "$app_pid" | grep -q "quillorn-sample-reader --serve" || fail "no sample reader was at work"
quit_app TERM
[ "$quit_ms" -lt 1000 ] || fail "quitting with samples loading took $quit_ms ms"
"$node" -e '
  const saved = JSON.parse(process.argv[1]);
  const loading = saved.blocks.filter((b) => b.id.startsWith("long") && b.params.track.startsWith("file:long "));
  process.exit(loading.length === 8 && Object.keys(saved.refs).length >= 4 ? 0 : 1);' \
  "$("$node" "$settings_tool" read "$settings")" || fail "the session saved while samples loaded lost them"
echo "standalone_smoke: played into JACK, quit cleanly on SIGINT, SIGTERM and SIGHUP and kept the edited patch when the display went away and after SIGKILL, reopened its input, quit at once with samples loading"
