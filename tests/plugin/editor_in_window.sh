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
#   - A double-click on a library patch's Delete asks once and deletes nothing;
#     Escape keeps the patch; the question's Delete moves that one patch to the
#     trash, and only it.
#   - Options, Reset to default state with unsaved edits asks first: Cancel keeps
#     them, Discard resets (the demo patch again, in the page and at quit).
#   - A real keyboard types into the page's Library title field, a word a round,
#     each round after another window took the keyboard (under openbox a small
#     window beside, clicked; under matchbox, which never moves the keyboard on a
#     click, the application's own window, given it with the pointer off the
#     page): every click into the field leaves the keyboard with the page, and the
#     field holds every word (the patch saved from it carries them in its title).
#   - Under openbox, the window covered whole by another is off screen as when
#     hidden (in place of the hiding and the killed web view under matchbox).
#
#   editor_in_window.sh <Quillorn executable> <xwd_colours.mjs> <node> <dropped_blocks.mjs> <demo patch> <xwd_find.mjs> [matchbox|openbox]
set -euo pipefail
app=$1
colours=$2
node=$3
dropped=$4
demo=$5
find=$6
wm=${7:-matchbox}
here=$(cd "$(dirname "$0")" && pwd)
# The colour of the words on the page's buttons that delete or discard.
danger=ff8a96

smoke=editor_in_window_$wm
source "$here/support/desktop_session.sh"
require_tools Xvfb jackd jack_lsp xwd xprop xdotool
[ "$wm" = openbox ] && require_tools openbox xlogo xdpyinfo || require_tools matchbox-window-manager
start_session quillorn-window 1400x900x24
start_window_manager "$wm"
unset QUILLORN_SUPPORT_SMOKE
export QUILLORN_NO_TELEMETRY=1
export QUILLORN_DIAG_FILE=$work/diag.json
# Three library patches, listed newest first: Gamma, Beta, Alpha.
patches=$HOME/Music/Quillorn/Patches
trash=$HOME/.local/share/Trash/files
mkdir -p "$patches"
age=3
for name in Alpha Beta Gamma; do
  echo "{\"format\":\"quillorn.patch\",\"version\":2,\"seed\":1,\"meta\":{\"title\":\"$name\"},\"blocks\":[]}" >"$patches/$name.quillorn"
  touch -d "$age minutes ago" "$patches/$name.quillorn"
  age=$((age - 1))
done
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
# The session is saved a couple of seconds after the change: it holds the drops.
within 100 sh -c "'$node' '$here/standalone_settings.mjs' read '$HOME/.config/Quillorn.settings' >'$work/saved.json' &&
  '$node' '$dropped' '$demo' '$work/saved.json' 700 0" || fail "the session did not keep the palette drops"
expect_palette_drops "$node" "$dropped" "$demo" "$work/saved.json"

# The library panel: each row's Delete is a word in the danger colour.
eval "$(xdotool getwindowgeometry --shell "$page_id" | grep -E '^(WIDTH|HEIGHT)=')"
page_w=$WIDTH page_h=$HEIGHT
side=$((page_x + page_w - 290))
xdotool mousemove $((side + 127)) $((page_y + 58)) click 1 # the Library tab
deletes() { words_in "$node" "$find" "$danger" "$side" "$page_y" $((page_x + page_w)) $((page_y + page_h)); }
listed() { [ "$(deletes | wc -l)" -eq "$1" ]; }
within 100 listed 3 || fail "the library does not list the three patches: $(deletes)"
# The question in the middle of the page: its danger word (Delete, Discard).
centre() {
  words_in "$node" "$find" "$danger" $((page_x + page_w / 2 - 300)) $((page_y + page_h / 2 - 200)) \
    $((page_x + page_w / 2 + 300)) $((page_y + page_h / 2 + 200))
}
no_question() { [ -z "$(centre)" ]; }
asked() { [ -n "$(centre)" ]; }
middle_of() { set -- $1; echo $((($1 + $3) / 2)) $((($2 + $4) / 2)); }
files() { ls -A "$patches" | tr '\n' ' '; }

# A double-click on the first row's Delete: one question, nothing deleted.
read -r x y < <(middle_of "$(deletes | sed -n 1p)")
xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
within 50 asked || fail "a double-click on Delete asked nothing"
sleep 1
[ "$(centre | wc -l)" -eq 1 ] || fail "a double-click on Delete did not leave one question: $(centre)"
[ "$(files)" = "Alpha.quillorn Beta.quillorn Gamma.quillorn " ] || fail "a double-click deleted: $(files)"
xdotool key Escape
within 30 no_question || fail "Escape did not close the question"
[ "$(files)" = "Alpha.quillorn Beta.quillorn Gamma.quillorn " ] || fail "Escape deleted: $(files)"

# The second row's Delete, double-clicked, then the question's Delete: Beta alone
# goes to the trash.
read -r x y < <(middle_of "$(deletes | sed -n 2p)")
xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
within 50 asked || fail "a double-click on the second Delete asked nothing"
sleep 1
question=$(centre)
[ "$(wc -l <<<"$question")" -eq 1 ] || fail "no question for the second patch: $question"
read -r x y < <(middle_of "$question")
xdotool mousemove "$x" "$y" click 1
within 50 test -e "$trash/Beta.quillorn" || fail "the patch asked about did not go to the trash"
sleep 1
[ "$(files)" = "Alpha.quillorn Gamma.quillorn " ] && [ "$(ls -A "$trash")" = Beta.quillorn ] \
  || fail "not only Beta was deleted: library $(files), trash $(ls -A "$trash")"
echo "$smoke: a double-click on Delete asked once; Escape kept the patch, Delete took that one alone"

# Options, Reset to default state: the edits above are unsaved, so it asks.
eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y)=')"
window_x=$X window_y=$Y
menu_open() { xdotool search --onlyvisible --name '^menu$' >/dev/null 2>&1; }
reset_from_menu() {
  xdotool mousemove $((window_x + 38)) $((window_y + 15)) click 1 # Options
  local menu
  within 50 menu_open || fail "the Options menu did not open"
  menu=$(xdotool search --onlyvisible --name '^menu$' | tail -1)
  eval "$(xdotool getwindowgeometry --shell "$menu" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  # Its last item, "Reset to default state", pointed at and clicked a moment later,
  # as a hand does: a JUCE menu takes no click in its first quarter of a second
  # (so the release of the click that opened it chooses nothing).
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 13))
  sleep 0.5
  xdotool click 1
  within 30 asked && return
  # A loaded machine may let the menu miss the click; a hand clicks again.
  menu_open && xdotool click 1
  within 50 asked || true
}
menu_state() { menu_open && echo "(the Options menu is still open)" || true; }
reset_from_menu
question=$(centre)
[ "$(wc -l <<<"$question")" -eq 1 ] && [ -n "$question" ] || fail "Reset did not ask about the unsaved edits: $question $(menu_state)"
# Cancel: to the right of Discard.
set -- $question
xdotool mousemove $(($3 + 50)) $((($2 + $4) / 2)) click 1
sleep 2
! grep -q "instrument: reset to the default state" "$work/app.log" || fail "Cancel reset the patch"
no_question || fail "Cancel left the question"
rm -f "$QUILLORN_DIAG_FILE"
reset_from_menu
question=$(centre)
[ -n "$question" ] || fail "Reset did not ask again $(menu_state)"
read -r x y < <(middle_of "$question")
xdotool mousemove "$x" "$y" click 1 # Discard
within 50 grep -q "instrument: reset to the default state" "$work/app.log" || fail "Discard did not reset the patch"
await_page_ready "$node"
# The reset made a new editor, whose page is a new window.
page_window
demo_blocks=$("$node" -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).blocks.length)' "$demo")
"$node" -e 'process.exit(JSON.parse(require("fs").readFileSync(process.argv[1])).blocks === Number(process.argv[2]) ? 0 : 1)' \
  "$QUILLORN_DIAG_FILE" "$demo_blocks" || fail "the reset page does not show the demo patch: $(cat "$QUILLORN_DIAG_FILE")"
echo "$smoke: Reset to default state asked first; Cancel kept the edits, Discard reset"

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
"$node" -e 'process.exit(JSON.parse(process.argv[1]).blocks.length === Number(process.argv[2]) ? 0 : 1)' "$saved" "$demo_blocks" \
  || fail "the state saved after the reset is not the default one"
if [ "$wm" = openbox ]; then
  echo "$smoke: under openbox the page kept the keyboard a click gave it, palette drags add blocks where dropped, a covered page takes $covered_cpu% of a core, and nothing was deleted or reset without a question"
else
  echo "$smoke: the page kept the keyboard a click gave it, palette drags add blocks where dropped, a hidden page takes $hidden_cpu% of a core, a web view killed while hidden comes back, and nothing was deleted or reset without a question"
fi
