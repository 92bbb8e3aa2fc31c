#!/usr/bin/env bash
# The effect build's editor inside a host that has GTK 2 loaded and GDK handling X
# errors (as Ardour, a GTK 2 program, has: any X error then ends the host), under
# an X server (Xvfb) with a window manager: the host loads the VST3 bundle,
# creates and drops editors unshown (as hosts probe them), which must start
# nothing, then opens its editor on the demo patch (it moves); the web view program
# beside the bundle's shared object shows the page (the screen's middle is not one
# flat colour), the page's start reaches "ql_ready" (written to the
# QUILLORN_DIAG_FILE file with "wasm" and an integer "snapshotSeq"), the host
# never loads GTK 3 or WebKit. Then, as Ardour treats the editor:
#   - the web view killed while shown: the host runs on, the editor says the page
#     ended; the window hidden and shown again (Ardour's close and reopen), the
#     page is back;
#   - hidden, the page's processes take almost nothing of a core;
#   - the web view killed while hidden: the host runs on; shown, the page is back;
#   - two palette drags with a real pointer add blocks where they were dropped.
# Closing the host on an interrupt ends the web view with it, as does killing the
# host.
#
#   editor_in_host.sh <host> <Quillorn FX.vst3> <xwd_colours.mjs> <node> <dropped_blocks.mjs> <demo patch> [artifact dir]
set -euo pipefail
host=$1
bundle=$2
colours=$3
node=$4
dropped=$5
demo=$6
artifacts=${7:-}

smoke=fx_editor_in_host
source "$(dirname "$0")/../support/desktop_session.sh"
require_tools Xvfb jackd jack_lsp xwd xprop xdotool matchbox-window-manager
start_session quillorn-fx-editor 1400x900x24
start_window_manager
unset QUILLORN_SUPPORT_SMOKE
export QUILLORN_NO_TELEMETRY=1
export QUILLORN_DIAG_FILE=$work/diag.json

start_app "$host" --gtk2 --probe 3 --patch "$demo" --patch-out "$work/patch-out.json" "$bundle" 170
within 300 grep -q "host: GTK 2 started, GDK handles X errors" "$work/app.log" || fail "the host did not start GTK 2"
within 300 sh -c "[ \$(grep -c 'host: probed' '$work/app.log') -ge 3 ]" || fail "the host did not probe its editors"
grep "host: probed" "$work/app.log" | sed "s/^/$smoke: /"
await_page_ready "$node"
# Probed editors started nothing; the shown one runs one web view program, whose
# WebKit processes draw the page.
expect_web_view_program
[ "$(grep -c "fx editor: web view started" "$work/app.log")" -eq 1 ] || fail "not one web view started for one shown editor"
ps -o args= -s "$app_pid" | grep -q WebKitWebProcess || fail "no WebKit process"

expect_page_drawn "$node" "$colours" "${artifacts:+$artifacts/fx-editor.xwd}"
window=$(find_window '^Quillorn FX$')
# The host's window holding the plug-in's view, hidden and shown as a host hides
# and shows its plug-in window (its top-level is left alone: this host's JUCE,
# looking up its focus, races the window manager tearing down the frame of an
# unmapped top-level).
page_window
holder=$(child_holding "$window" "$page_id")

# Killed while shown: the host lives, the editor says so; hidden and shown again
# (as Ardour's close button and reopening do), the page is back.
kill_web_view KILL "fx editor"
xdotool windowunmap "$holder"
sleep 1
xdotool windowmap "$holder"
await_page_ready "$node"

# Hidden with the patch moving, the page draws nothing.
expect_hidden_page_quiet "$holder" "fx editor"

# Killed while hidden: the host lives; shown, the page is back.
kill_web_view KILL "fx editor"
xdotool windowmap "$holder"
await_page_ready "$node"
[ "$(grep -c "fx editor: web view started" "$work/app.log")" -eq 3 ] || fail "the web view did not start again each time"
expect_web_view_program
expect_page_drawn "$node" "$colours"

# Two palette drags onto the scene.
palette_drags 760
sleep 1

quit_app
grep -q "host: Quillorn FX's editor shown" "$work/app.log" || fail "the host showed no editor"
grep -q "fx editor: loading http://127.0.0.1:" "$work/app.log" || fail "no loading line in the log"
grep -q "page: ready" "$work/app.log" || fail "no ready line in the log"
grep -q "host: closed" "$work/app.log" || fail "the host did not close the plug-in"
expect_palette_drops "$node" "$dropped" "$demo" "$work/patch-out.json"

# A host that crashes cannot close the editor; the web view's process must still
# end with it rather than run on.
rm -f "$QUILLORN_DIAG_FILE"
start_app "$host" --gtk2 "$bundle" 170
await_page_ready "$node"
kill_app
echo "$smoke: the page showed inside a GTK 2 host, outlived its web view shown or hidden, took $hidden_cpu% of a core hidden, took palette drags, and nothing was left behind, also by a killed host"
