#!/usr/bin/env bash
# Quillorn FX in Ardour 7 (Debian's ardour), headless: ardour7-lua on the
# "None (Dummy)" backend (session.lua) plays a known signal (test_signal.lua)
# through the built bundle on a mono track and a stereo track, both with Strict
# I/O, and exports each track alone as 32-bit float WAV. The exports must be:
#   - with the start patch, the dry export bit for bit (mono and stereo);
#   - with a changed patch (half_volume.json: the input through a -6 dB volume
#     block) written into the saved session as the editor would have left it, half
#     the dry export (mono and stereo); after Ardour saved the session again and
#     reopened it, the same samples (the state made the round trip);
#   - bypassed (the plug-in's bypass parameter, Ardour's switch), the dry export bit
#     for bit, while the changed patch is loaded.
# Ardour scans a bundle only when it is newer than its cached scan (in whole
# seconds): the copy here is dated back and scanned afresh, as after every build.
# Ardour runs with its own data folder, except that its export formats are only
# the one used here: Debian's Ardour 7.3 lists MP3 formats whose encoder it lacks,
# and then often crashes in its export code (a double free), with or without
# Quillorn FX.
#
#   fx_in_ardour.sh <Quillorn FX.vst3> <node>
set -euo pipefail
bundle=$1
node=$2
here=$(cd "$(dirname "$0")" && pwd)

smoke=fx_in_ardour
source "$here/../support/desktop_session.sh"
ardour_lib=/usr/lib/ardour7
ardour_data=/usr/share/ardour7
scanner=$ardour_lib/ardour-vst3-scanner
require_tools "$ardour_lib/luasession" "$scanner" "$node"

work=$(mktemp -d /tmp/quillorn-ardour-XXXXXX)
trap cleanup EXIT
# Ardour's caches are keyed on paths, so every run uses this one home, restored
# from the prepared copy before each run.
home=$work/home
session=$work/session
mkdir -p "$home/.vst3" "$home/.config/ardour7/scripts" "$work/data/export"
for entry in "$ardour_data"/*; do
  [ "$(basename "$entry")" = export ] || ln -s "$entry" "$work/data/"
done
cp "$here/float_wav.format" "$here/float_wav.preset" "$work/data/export/"
cp -r "$bundle" "$home/.vst3/"
installed="$home/.vst3/$(basename "$bundle")"
find "$installed" -exec touch -h -d "@$(($(date +%s) - 2))" {} +
cp "$here/test_signal.lua" "$home/.config/ardour7/scripts/quillorn_test_signal.lua"
HOME=$home LD_LIBRARY_PATH=$ardour_lib "$scanner" -f -q "$installed" >"$work/scan.log" 2>&1 \
  || fail "Ardour's scanner refused the bundle"
cp -a "$home" "$work/home.prepared"

# One step of session.lua in a fresh Ardour process (ardour7-lua's own program,
# with the environment its wrapper gives it, but the data folder above). JUCE would
# open the X display ":0.0" without DISPLAY (another program's, maybe): the
# plug-in gets none. A step must print "session: done" and end cleanly; a run that
# does not is repeated once, and said so.
repeated=0
ardour() {
  local attempt
  for attempt in 1 2; do
    rm -rf "$home" && cp -a "$work/home.prepared" "$home"
    # (In a subshell that outlives it, whose own report of a crash goes nowhere.)
    local status=0
    (DISPLAY=no-display: HOME=$home LD_LIBRARY_PATH=$ardour_lib ARDOUR_DATA_PATH=$work/data \
       ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=$ardour_lib VAMP_PATH=$ardour_lib/vamp \
       timeout 120 "$ardour_lib/luasession" "$here/session.lua" "$@" >"$work/ardour.log" 2>&1 || exit $?) 2>/dev/null \
      || status=$?
    if [ "$status" -eq 0 ] && grep -qx "session: done" "$work/ardour.log"; then
      grep '^session: ' "$work/ardour.log" | grep -v '^session: done' | sed "s/^session: /$smoke: /" || true
      return 0
    fi
    repeated=$((repeated + 1))
    echo "$smoke: Ardour did not finish \"$*\" (status $status): $(tail -n 3 "$work/ardour.log" | tr '\n' ' ')"
  done
  fail "Ardour failed \"$*\" twice"
}

# export <name> <track> <on|off|bypassed> [save]: the export's file is $work/<name>.wav
export_track() {
  local name=$1
  shift
  rm -rf "$work/out-$name"
  ardour export "$session" "$work/out-$name" "$@"
  local files=("$work/out-$name"/*.wav)
  [ -f "${files[0]}" ] || fail "no export for $name"
  mv "${files[0]}" "$work/$name.wav"
}

compare() {
  "$node" "$here/compare_exports.mjs" "$@" | sed "s/^compare_exports: /$smoke: $1 $(basename "$2" .wav) $(basename "$3" .wav): /" \
    || fail "the exports differ: $*"
}

ardour create "$session"

for track in Mono Stereo; do
  export_track "dry-$track" "$track" off
  export_track "start-$track" "$track" on
  compare equal "$work/dry-$track.wav" "$work/start-$track.wav"
done

for track in Mono Stereo; do
  "$node" "$here/plugin_state.mjs" set "$session/fx.ardour" "$track" "$here/half_volume.json"
done
export_track changed-Mono Mono on
export_track changed-Stereo Stereo on save
for track in Mono Stereo; do
  compare scaled "$work/dry-$track.wav" "$work/changed-$track.wav" 0.5 1e-6
done
"$node" "$here/plugin_state.mjs" get "$session/fx.ardour" Stereo | grep -q '"type":"fx.volume"' \
  || fail "the saved session lost the changed patch"
export_track reopened-Stereo Stereo on
compare equal "$work/changed-Stereo.wav" "$work/reopened-Stereo.wav"

export_track bypassed-Stereo Stereo bypassed
compare equal "$work/dry-Stereo.wav" "$work/bypassed-Stereo.wav"

echo "$smoke: mono and stereo tracks pass audio through Quillorn FX, a changed patch survives the session, bypass is dry ($repeated runs of Ardour repeated)"
