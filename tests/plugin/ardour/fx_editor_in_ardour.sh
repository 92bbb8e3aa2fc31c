#!/usr/bin/env bash
# Quillorn FX's editor in Ardour 7's own GUI (Debian's ardour, a GTK 2 program
# whose GDK ends it on any X error), under an X server (Xvfb) with a window
# manager and the JACK server on its dummy driver. Ardour gets a private home
# prepared so that it asks nothing at start (been here before, the JACK engine
# started by itself, the bundle scanned) and a session made headless beforehand: a
# stereo track through Quillorn FX holding the demo patch (it moves), its plug-in
# window left open, which Ardour reopens with the session.
#   - The editor shows the page (a drawn screen, "ql_ready"); the restored state
#     and the page's start leave Ardour's session unmodified (no "*" in its title).
#   - A real keyboard types into the page's Library title field, a word a round,
#     each round coming from Ardour's own window (its title bar clicked under
#     openbox, which then asks Ardour to take the keyboard; given to it under
#     matchbox, which never moves the keyboard): every click into the field leaves
#     the keyboard with the page, the session stays unmodified (none of Ardour's
#     shortcuts ran), and the field holds every word (the patch saved from it
#     carries them in its title).
#   - Two palette drags with a real pointer add blocks where they were dropped, and
#     Ardour's title shows the session modified.
#   - openbox: WebKit's network process killed, the page reconnects and its edits
#     (the drags, after it) reach the plug-in; a right click opens no browser
#     menu; WebKit's web process killed, the page loads afresh; quitting asks to
#     save, and saving on the way out keeps the drops.
#   - matchbox: the plug-in window hidden (unmapped, as Ardour's close button
#     leaves it), the page's processes take almost nothing of a core; the web view
#     killed while hidden, and again while shown, Ardour runs on and the page is
#     back once the window shows again (as Ardour's reopening does); Ardour saves
#     the session (Ctrl+S) with the drops.
#
#   fx_editor_in_ardour.sh <matchbox|openbox> <Quillorn FX.vst3> <xwd_colours.mjs> <node> <dropped_blocks.mjs> <demo patch>
set -euo pipefail
wm=$1
bundle=$2
colours=$3
node=$4
dropped=$5
demo=$6
here=$(cd "$(dirname "$0")" && pwd)

smoke=fx_editor_in_ardour_$wm
source "$here/../support/desktop_session.sh"
ardour_lib=/usr/lib/ardour7
require_tools Xvfb jackd jack_lsp xwd xprop xdotool ardour "$ardour_lib/luasession" "$ardour_lib/ardour-vst3-scanner"
[ "$wm" = openbox ] && require_tools openbox || require_tools matchbox-window-manager
# Room below the plug-in's window for Ardour's own.
start_session quillorn-ardour-gui 1400x1100x24
start_window_manager "$wm"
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
main=$(find_window ' - Ardour$')
# Under openbox, Ardour's main window below the plug-in's, its title bar in sight
# (matchbox places windows itself).
[ "$wm" != openbox ] || xdotool windowmove --sync "$main" 20 960
xdotool windowactivate "$window" 2>/dev/null || true
expect_page_drawn "$node" "$colours"
grep -q "fx editor: loading http://127.0.0.1:.* (host Ardour)" "$work/app.log" || fail "the editor did not see Ardour as its host"

# Whether Ardour's title marks the session modified ("*fx - Ardour").
modified() { xdotool getwindowname "$main" | grep -q '^\*'; }
# The host hears of an edit within a second.
sleep 2
! modified || fail "Ardour's session is modified by its own state coming back and the page's start"

# Typing: each round from Ardour's own window into the Library's title field (the
# side panel is the page's right column).
page_window
xdotool mousemove $((page_x + page_width - 163)) $((page_y + 56)) click 1 # the Library tab
sleep 0.5
case $wm in
  openbox) to_ardour() { click_title_bar "$main"; } ;;
  matchbox) to_ardour() { xdotool windowfocus "$main"; } ;;
esac
title=$("$node" -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).meta.title)' "$demo")
field_x=$((page_x + page_width - 80)) field_y=$((page_y + 124))
type_in_rounds "$field_x" "$field_y" to_ardour Mono Noise Riff
sleep 2
! modified || fail "Ardour's session is modified after typing into the page: its shortcuts ran"

if [ "$wm" = openbox ]; then
  # The page's connection dropped and back: the drags below are edits after it.
  kill_network_process "fx editor"
fi

# Two palette drags onto the scene: an edit, which marks the session modified. (The
# plug-in's window is the editor's size under openbox, the screen's under matchbox.)
palette_drags 760 $([ "$wm" = openbox ] && echo 250 || echo 300)
within 50 modified || fail "an edit in the page left Ardour's session unmodified"
echo "$smoke: an edit in the page marks Ardour's session modified: $(xdotool getwindowname "$main")"

# The field held every word: the patch saved from it is titled with them.
saved_title=$(save_patch_from_field "$field_x" "$field_y")
[ "$saved_title" = "$title Mono Noise Riff" ] || fail "the title field held \"$saved_title\", not \"$title Mono Noise Riff\""
echo "$smoke: the title field held every word typed: $saved_title"

if [ "$wm" = openbox ]; then
  expect_no_page_menu $((page_x + 640)) $((page_y + 700)) "$field_x" "$field_y"
  # WebKit's page process ended: the page loads afresh, Ardour runs on.
  kill_page_process "$node"

  # Quitting asks to save; saving on the way out keeps the drops.
  saved=$(stat -c %Y "$session/fx.ardour")
  xdotool windowactivate "$main" 2>/dev/null || true
  sleep 0.5
  xdotool key ctrl+q
  question=$(find_window '^Unsaved Session$')
  xdotool windowactivate "$question" 2>/dev/null || true
  sleep 0.5
  xdotool key Return # Save and quit
  within 300 sh -c "! kill -0 $app_pid" || fail "Ardour did not quit"
  [ "$(stat -c %Y "$session/fx.ardour")" != "$saved" ] || fail "Ardour did not save the session on the way out"
  "$node" "$here/plugin_state.mjs" get "$session/fx.ardour" Stereo >"$work/saved.json"
  expect_palette_drops "$node" "$dropped" "$demo" "$work/saved.json"
  echo "$smoke: in Ardour under openbox the page kept the keyboard, marked the session modified, outlived WebKit's network process, showed no browser menu, and quitting asked to save"
  exit 0
fi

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
echo "$smoke: in Ardour's own window the page kept the keyboard, marked the session modified, took palette drags, took $hidden_cpu% of a core hidden, and Ardour outlived its web view killed hidden or shown"
