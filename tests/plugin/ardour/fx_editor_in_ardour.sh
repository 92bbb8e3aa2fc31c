#!/usr/bin/env bash
# Quillorn FX's editor in Ardour 7's own GUI (Debian's ardour, a GTK 2 program
# whose GDK ends it on any X error), under an X server (Xvfb) with a window
# manager and the JACK server on its dummy driver. Ardour gets a private home
# prepared so that it asks nothing at start (been here before, the JACK engine
# started by itself, the bundle scanned) and a session made headless beforehand: a
# stereo track through Quillorn FX holding the demo patch (it moves), its plug-in
# window left open, which Ardour reopens with the session.
#   - The editor shows the page (a drawn screen, "ql_ready").
#   - Two palette drags with a real pointer add blocks where they were dropped (in
#     the patch Ardour saves).
#   - The plug-in window hidden (unmapped, as Ardour's close button leaves it): the
#     page's processes take almost nothing of a core.
#   - The web view killed while hidden, and again while shown: Ardour runs on; the
#     window shown again (as Ardour's reopening does), the page is back.
#
#   fx_editor_in_ardour.sh <Quillorn FX.vst3> <xwd_colours.mjs> <node> <dropped_blocks.mjs> <demo patch>
set -euo pipefail
bundle=$1
colours=$2
node=$3
dropped=$4
demo=$5
here=$(cd "$(dirname "$0")" && pwd)

smoke=fx_editor_in_ardour
source "$here/../support/desktop_session.sh"
ardour_lib=/usr/lib/ardour7
require_tools Xvfb jackd jack_lsp xwd xprop xdotool matchbox-window-manager ardour "$ardour_lib/luasession" \
  "$ardour_lib/ardour-vst3-scanner"
start_session quillorn-ardour-gui 1400x900x24
start_window_manager
unset QUILLORN_SUPPORT_SMOKE
export QUILLORN_NO_TELEMETRY=1
export QUILLORN_DIAG_FILE=$work/diag.json

# Ardour's home: been here before (no first-run wizard), its engine the JACK server
# here, started by itself, and the bundle scanned (Ardour's cache is keyed on the
# bundle's path and its date in whole seconds).
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7"
touch "$HOME/.config/ardour7/.a7"
cp "$here/gui_config.xml" "$HOME/.config/ardour7/config"
cp -r "$bundle" "$HOME/.vst3/"
installed="$HOME/.vst3/$(basename "$bundle")"
find "$installed" -exec touch -h -d "@$(($(date +%s) - 2))" {} +
LD_LIBRARY_PATH=$ardour_lib "$ardour_lib/ardour-vst3-scanner" -f -q "$installed" >"$work/scan.log" 2>&1 \
  || fail "Ardour's scanner refused the bundle"

# The session, made headless on the same engine: a stereo track through Quillorn FX
# holding the demo patch, its window open.
session=$work/session
(DISPLAY=no-display: LD_LIBRARY_PATH=$ardour_lib ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 \
   ARDOUR_DLL_PATH=$ardour_lib timeout 120 "$ardour_lib/luasession" "$here/gui_session.lua" "$session" \
   >"$work/session.log" 2>&1) || true
grep -qx "session: done" "$work/session.log" || fail "no session: $(tail -n 3 "$work/session.log" | tr '\n' ' ')"
"$node" "$here/plugin_state.mjs" set "$session/fx.ardour" Stereo "$demo"
"$node" "$here/plugin_window.mjs" "$session/fx.ardour" Stereo | sed "s/^plugin_window: /$smoke: /"

start_app ardour -n -a "$session/fx.ardour"
await_page_ready "$node"
window=$(find_window 'Quillorn FX')
xdotool windowactivate "$window" 2>/dev/null || true
expect_page_drawn "$node" "$colours"
grep -q "fx editor: loading http://127.0.0.1:.* (host Ardour)" "$work/app.log" || fail "the editor did not see Ardour as its host"

# Two palette drags onto the scene.
palette_drags 760
# (The page tells the program its view within half a second of a change.)
sleep 1

# Hidden with the patch moving, the page draws nothing.
expect_hidden_page_quiet "$window" "fx editor"

# Killed while hidden: Ardour lives; shown, the page is back.
kill_web_view TERM "fx editor"
xdotool windowmap "$window"
await_page_ready "$node"
expect_page_drawn "$node" "$colours"

# Killed while shown: Ardour lives, the editor says so; hidden and shown again, the
# page is back.
kill_web_view KILL "fx editor"
xdotool windowunmap "$window"
sleep 1
xdotool windowmap "$window"
await_page_ready "$node"
[ "$(grep -c "fx editor: web view started" "$work/app.log")" -eq 3 ] || fail "the web view did not start again each time"
expect_page_drawn "$node" "$colours"

# Ardour saves the session (Ctrl+S in its main window): the plug-in's state holds
# the dropped blocks.
main=$(find_window ' - Ardour$')
saved=$(stat -c %Y "$session/fx.ardour")
for attempt in 1 2 3; do
  xdotool windowactivate "$main" 2>/dev/null || true
  sleep 1
  xdotool key ctrl+s
  within 100 sh -c "[ \$(stat -c %Y '$session/fx.ardour') != $saved ]" && break
done
[ "$(stat -c %Y "$session/fx.ardour")" != "$saved" ] || fail "Ardour did not save the session"
"$node" "$here/plugin_state.mjs" get "$session/fx.ardour" Stereo >"$work/saved.json"
expect_palette_drops "$node" "$dropped" "$demo" "$work/saved.json"
kill -0 "$app_pid" || fail "Ardour ended"
echo "$smoke: in Ardour's own window the page showed, took palette drags, took $hidden_cpu% of a core hidden, and Ardour outlived its web view killed hidden or shown"
