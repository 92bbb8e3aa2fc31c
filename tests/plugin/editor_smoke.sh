#!/usr/bin/env bash
# The standalone application's editor under an X server (Xvfb), with a dummy JACK
# server: the web view shows the page (a screenshot of the screen's middle is not
# one flat colour), the page's start reaches "ql_ready" (written to the
# QUILLORN_DIAG_FILE file with "wasm" and an integer "snapshotSeq") from the web
# view program beside the application (which itself loads neither GTK 3 nor
# WebKit), and quitting leaves no process behind, the web view's among them, nor
# does a killed application. The web view program ending under the application
# leaves it running, saying in place of the page that the page ended; a click
# there brings the page back.
#
#   editor_smoke.sh <Quillorn executable> <xwd_colours.mjs> <node> [artifact dir]
set -euo pipefail
app=$1
colours=$2
node=$3
artifacts=${4:-}

smoke=editor_smoke
source "$(dirname "$0")/support/desktop_session.sh"
require_tools Xvfb jackd jack_lsp xwd xprop xdotool matchbox-window-manager
start_session quillorn-editor 1400x900x24
start_window_manager
unset QUILLORN_SUPPORT_SMOKE
export QUILLORN_NO_TELEMETRY=1
export QUILLORN_DIAG_FILE=$work/diag.json

start_app "$app"
await_page_ready "$node"
expect_web_view_program
expect_page_drawn "$node" "$colours" "${artifacts:+$artifacts/editor.xwd}"

# The web view program ending under it (WebKit crashing, say) leaves the
# application running, and the editor says so in place of the page; clicked,
# the page is back.
kill_web_view KILL "instrument editor"
window=$(find_window '^Quillorn$')
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
await_page_ready "$node"
expect_web_view_program

quit_app
grep -q "instrument editor: loading http://127.0.0.1:" "$work/app.log" || fail "no loading line in the log"
grep -q "instrument editor: web view started (quillorn-webview, pid " "$work/app.log" || fail "no web view line in the log"
grep -q "page: ready" "$work/app.log" || fail "no ready line in the log"

# Killed, as in a crash, the application cannot tell its web view to quit; the web
# view's process must still end with it rather than run on.
rm -f "$QUILLORN_DIAG_FILE"
start_app "$app"
await_page_ready "$node"
kill_app
echo "editor_smoke: the page showed, reached ql_ready, and nothing was left behind"
