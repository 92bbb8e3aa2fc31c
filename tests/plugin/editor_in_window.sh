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
#
#   editor_in_window.sh <Quillorn executable> <xwd_colours.mjs> <node> <dropped_blocks.mjs> <demo patch>
set -euo pipefail
app=$1
colours=$2
node=$3
dropped=$4
demo=$5
here=$(cd "$(dirname "$0")" && pwd)

smoke=editor_in_window
source "$here/support/desktop_session.sh"
require_tools Xvfb jackd jack_lsp xwd xprop xdotool matchbox-window-manager
start_session quillorn-window 1400x900x24
start_window_manager
unset QUILLORN_SUPPORT_SMOKE
export QUILLORN_NO_TELEMETRY=1
export QUILLORN_DIAG_FILE=$work/diag.json
start_app "$app"
await_page_ready "$node"
window=$(find_window '^Quillorn$')

# Hidden, the page draws nothing.
expect_hidden_page_quiet "$window" "instrument editor"

# The web view killed while hidden: the application lives; shown, the page is back.
kill_web_view KILL "instrument editor"
xdotool windowmap "$window"
await_page_ready "$node"
[ "$(grep -c "instrument editor: web view started" "$work/app.log")" -eq 2 ] || fail "the web view did not start again once"
expect_web_view_program
expect_page_drawn "$node" "$colours"

# Palette drags to two empty spots near the scene's bottom corners.
palette_drags 800
echo "$smoke: the page's window at ($page_x, $page_y)"
# The page holds the keyboard once clicked, wherever the pointer is then: a third
# block, undone by Ctrl+Z typed with the pointer over the window's title bar.
palette_drag 650 800
xdotool mousemove $((page_x + 600)) $((page_y > 10 ? page_y - 10 : 0))
sleep 0.5
xdotool key ctrl+z
# (The page tells the program its view within half a second of a change.)
sleep 1

quit_app
saved=$("$node" "$here/standalone_settings.mjs" read "$HOME/.config/Quillorn.settings") || fail "no state was saved"
echo "$saved" >"$work/saved.json"
expect_palette_drops "$node" "$dropped" "$demo" "$work/saved.json"
echo "$smoke: palette drags add blocks where dropped, a hidden page takes $hidden_cpu% of a core, and a web view killed while hidden comes back"
