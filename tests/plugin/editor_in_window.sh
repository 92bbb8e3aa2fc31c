#!/usr/bin/env bash
# The standalone application's editor in a real window, as a user meets it: an X
# server (Xvfb) with a window manager, a dummy JACK server, the demo patch moving,
# a real pointer (xdotool).
#   - The window hidden (unmapped, as a host hides its window and as minimising
#     does): the page goes off screen and its processes (the web view program and
#     WebKit's) take almost nothing of a core.
#   - The web view killed while the window is hidden: the application runs on;
#     shown again, a new web view shows the page ("ql_ready" again, drawn).
#   - Two drags from the palette onto the scene add two blocks, each where the
#     pointer let go: their distance is the pointer's, in grid units at the view's
#     zoom (the patch saved at quit holds them, and the view they were dropped in).
#     A third, undone by Ctrl+Z typed with the pointer off the page, is not kept:
#     the page holds the keyboard.
#   - A real keyboard types into the page's Library title field, a word a round,
#     each round after another window took the keyboard (under openbox a small
#     window beside, clicked; under matchbox, which never moves the keyboard on a
#     click, the application's own window, given it with the pointer off the
#     page): every click into the field leaves the keyboard with the page, and the
#     field holds every word (the patch saved from it carries them in its title).
#   - Under openbox, the window covered whole by another is off screen as when
#     hidden (in place of the hiding and the killed web view under matchbox).
#
#   editor_in_window.sh <Quillorn executable> <xwd_colours.mjs> <node> <dropped_blocks.mjs> <demo patch> [matchbox|openbox]
set -euo pipefail
app=$1
colours=$2
node=$3
dropped=$4
demo=$5
wm=${6:-matchbox}
here=$(cd "$(dirname "$0")" && pwd)

smoke=editor_in_window_$wm
source "$here/support/desktop_session.sh"
require_tools Xvfb jackd jack_lsp xwd xprop xdotool
[ "$wm" = openbox ] && require_tools openbox xlogo xdpyinfo || require_tools matchbox-window-manager
start_session quillorn-window 1400x900x24
start_window_manager "$wm"
unset QUILLORN_SUPPORT_SMOKE
export QUILLORN_NO_TELEMETRY=1
export QUILLORN_DIAG_FILE=$work/diag.json
start_app "$app"
await_page_ready "$node"
window=$(find_window '^Quillorn$')

if [ "$wm" = openbox ]; then
  # Covered whole by another window, the page draws nothing.
  expect_covered_page_quiet "instrument editor"
  expect_page_drawn "$node" "$colours"
else
  # Hidden, the page draws nothing.
  expect_hidden_page_quiet "$window" "instrument editor"

  # The web view killed while hidden: the application lives; shown, the page is back.
  kill_web_view KILL "instrument editor"
  xdotool windowmap "$window"
  await_page_ready "$node"
  [ "$(grep -c "instrument editor: web view started" "$work/app.log")" -eq 2 ] || fail "the web view did not start again once"
  expect_web_view_program
  expect_page_drawn "$node" "$colours"
fi

# Palette drags to two empty spots near the scene's bottom corners (the window
# fills the screen under matchbox, and is the editor's size under openbox).
if [ "$wm" = openbox ]; then drop_x=250 drop_y=700; else drop_x=300 drop_y=800; fi
palette_drags "$drop_y" "$drop_x"
echo "$smoke: the page's window at ($page_x, $page_y)"
# The page holds the keyboard once clicked, wherever the pointer is then: a third
# block, undone by Ctrl+Z typed with the pointer over the window's title bar.
palette_drag 650 "$drop_y"
xdotool mousemove $((page_x + 600)) $((page_y > 10 ? page_y - 10 : 0))
sleep 0.5
xdotool key ctrl+z
# (The page tells the program its view within half a second of a change.)
sleep 1

# Typing into the Library's title field (the side panel is the page's right
# column), each round after another window took the keyboard. (A click on the
# application's own title bar, which JUCE draws, may start a window move.)
xdotool mousemove $((page_x + page_width - 163)) $((page_y + 56)) click 1 # the Library tab
sleep 0.5
if [ "$wm" = openbox ]; then
  # A small window in the screen's corner, beside the application's.
  xlogo -geometry 60x40+1330+850 >>"$work/other.log" 2>&1 &
  pids+=($!)
  other=$(find_window '^xlogo$')
  to_other() { xdotool mousemove 1360 870 click 1; }
else
  to_other() {
    xdotool mousemove $((page_x + page_width / 2)) $((page_y - 12))
    xdotool windowfocus "$window"
  }
fi
title=$("$node" -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).meta.title)' "$demo")
field_x=$((page_x + page_width - 80)) field_y=$((page_y + 124))
type_in_rounds "$field_x" "$field_y" to_other Mono Noise Riff
saved_title=$(save_patch_from_field "$field_x" "$field_y")
[ "$saved_title" = "$title Mono Noise Riff" ] || fail "the title field held \"$saved_title\", not \"$title Mono Noise Riff\""
echo "$smoke: the title field held every word typed: $saved_title"

quit_app
saved=$("$node" "$here/standalone_settings.mjs" read "$HOME/.config/Quillorn.settings") || fail "no state was saved"
echo "$saved" >"$work/saved.json"
expect_palette_drops "$node" "$dropped" "$demo" "$work/saved.json"
if [ "$wm" = openbox ]; then
  echo "$smoke: under openbox the page kept the keyboard a click gave it, palette drags add blocks where dropped, and a covered page takes $covered_cpu% of a core"
else
  echo "$smoke: the page kept the keyboard a click gave it, palette drags add blocks where dropped, a hidden page takes $hidden_cpu% of a core, and a web view killed while hidden comes back"
fi
