# Sourced by the smoke tests of the standalone application (not a command): a
# machine without a sound card or screen made ready for it, an X server (Xvfb) and
# a JACK server on its dummy driver, in a scratch folder that goes, with every
# process started here, when the test ends.
#
#   smoke=<name for messages>
#   source desktop_session.sh
#   require_tools Xvfb jackd jack_lsp ...
#   start_session <scratch folder prefix> <screen, e.g. 1280x800x24>
#   start_display <screen>     # another X server (the first one was ended)
#   start_window_manager [wm]  # for programs that need one (a plug-in in a host):
#                              # matchbox (the default) or openbox
#   jack_ports                 # the ports JACK lists now, one per line
#   jack_port_listed <regex>   # whether one of them matches
#   jack_port_gone <regex>     # whether JACK answers and lists none that matches
#   start_app <executable> [arguments]  # sets app_pid; its output in $work/app.log
#   await_page_ready <node>    # the page's start, from the QUILLORN_DIAG_FILE file
#   expect_page_drawn <node> <xwd_colours.mjs> [keep as]
#   ...
#   quit_app [signal] [target] # an interrupt (or SIGTERM...) to the application (or
#                              # to -$app_pid, its process group, as a closed
#                              # terminal sends it); it must quit cleanly, leaving
#                              # nothing; says how long it took (and sets quit_ms)
#   kill_app                   # killed; still nothing may be left
#
# In real windows (xdotool, with a window manager):
#   find_window <name pattern> # the id of a mapped window whose name matches
#   page_window                # the web view's own window (the page): page_id,
#                              # its position on the screen, page_x, page_y, and
#                              # its width, page_width
#   pointer_drag <x0> <y0> <x1> <y1>   # a real pointer pressed, moved, let go
#   palette_drags <dy> [dx]    # two blocks dragged from the palette, 700 pixels apart
#   palette_drag <dx> <dy>     # one, to there from the page's top left
#   expect_palette_drops <node> <dropped_blocks.mjs> <before> <after>
#   kill_web_view <signal> <editor's log prefix>  # the program holding it lives on
#   kill_network_process <editor's log prefix>   # WebKit's: the page reconnects
#   kill_page_process <node>   # WebKit's web process: the page loads afresh
#   click_title_bar <window>   # a real click on its frame's title bar (openbox)
#   type_in_rounds <x> <y> <away> <word>...       # a real keyboard into a page field
#   save_patch_from_field <x> <y>              # Return in that field, Return in the
#                              # save dialog: prints the saved patch's title
#   expect_no_page_menu <x> <y> <field x> <field y>  # no menu on a right click
#   expect_covered_page_quiet <editor's log prefix>  # covered whole: draws nothing
#   child_holding <top> <window>       # the child of <top> that holds <window>
#   cpu_of <seconds> <pid>...  # their share of one core over that time, in %
#   words_in <node> <xwd_find.mjs> <rrggbb> <x0> <y0> <x1> <y1>  # where words of
#                              # that colour are drawn on the screen now

require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$smoke: $tool is missing" >&2; exit 1; }
  done
}

pids=()
cleanup() {
  # Whatever the application left behind in its session goes too.
  [ -z "${app_pid:-}" ] || pkill -KILL -s "$app_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# The end of each log. (JACK's dummy driver reports every late cycle of a loaded
# machine: what else it said is worth more.)
show_logs() {
  for log in "$work"/*.log; do
    echo "--- $log"
    grep -Ev 'XRun|Process error' "$log" | tail -20
  done
}

fail() {
  echo "$smoke: $*" >&2
  show_logs >&2
  exit 1
}

# waits up to $1 tenths of a second for the command after it to succeed
within() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; ++i)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

start_session() {
  local prefix=$1 screen=$2
  work=$(mktemp -d "/tmp/$prefix-XXXXXX")
  trap cleanup EXIT
  report_before_deadline
  # A step that fails shows the logs too.
  trap 'fail "this failed: $BASH_COMMAND"' ERR

  export HOME=$work/home
  mkdir -p "$HOME"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
  export JACK_DEFAULT_SERVER=$prefix-$$
  export JACK_NO_AUDIO_RESERVATION=1
  # No session bus here: JUCE asks gsettings for the desktop theme, which would
  # otherwise start a bus of its own (dbus-launch) that outlives the application.
  export GSETTINGS_BACKEND=memory
  export DBUS_SESSION_BUS_ADDRESS=disabled:

  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  pids+=($!)
  start_display "$screen"
  within 100 jack_ports || fail "jackd did not start"
}

# jack_lsp is given a few seconds and reads to its end: a reader that stopped at
# the first match would kill it halfway through its talk with the server.
jack_ports() { timeout 10 jack_lsp 2>/dev/null; }
jack_port_listed() {
  local ports
  ports=$(jack_ports) || return 1
  grep -Eq "$1" <<<"$ports"
}
jack_port_gone() {
  local ports
  ports=$(jack_ports) || return 1
  ! grep -Eq "$1" <<<"$ports"
}

# A test that ctest is about to end for taking too long (QUILLORN_TEST_TIMEOUT
# seconds, as ctest was told) first says what its processes are doing and what
# their logs hold: a stuck step leaves no other trace.
report_before_deadline() {
  local seconds=${QUILLORN_TEST_TIMEOUT:-0} test_pid=$$
  [ "$seconds" -gt 30 ] || return 0
  (
    # (Its sleep ends with it: nothing may hold the test's output open after the end.)
    local nap
    sleep $((seconds - 20)) </dev/null >/dev/null 2>&1 &
    nap=$!
    trap 'kill $nap 2>/dev/null; exit 0' TERM
    wait "$nap"
    kill -0 "$test_pid" 2>/dev/null || exit 0
    {
      echo "$smoke: still running after $((seconds - 20)) s; its processes:"
      local mine
      mine=$(ps -eo pid=,ppid= | awk -v top="$test_pid" '{ up[$1] = $2 }
        END { for (p in up) { q = p; while (q in up && q != top && q > 1) q = up[q]; if (q == top) print p } }')
      ps -o pid,ppid,etime,stat,wchan:24,args -p "$(echo $mine | tr ' ' ,)" 2>/dev/null
      show_logs
    } >&2
  ) &
  pids+=($!)
}

# An X server (Xvfb) of its own, on a free display, which becomes DISPLAY; its pid
# is xvfb_pid. start_session starts the first; a test that ended it (a display
# that goes away) starts another.
#   start_display <screen, e.g. 1280x800x24>
start_display() {
  local screen=$1
  rm -f "$work/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 "$screen" 3>"$work/display" >>"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  within 100 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=:$(tr -d '\n' <"$work/display")
  # Clients are let in only once the server answers one (a loaded machine was seen
  # refusing the first client of a fresh server).
  within 100 xprop -root -len 0 RESOURCE_MANAGER || fail "Xvfb does not answer"
}

# Every desktop runs a window manager, which creates the window-manager atoms
# (WM_PROTOCOLS, WM_STATE, _NET_WM_STATE...) before any program starts. A bare
# X server has none until a program makes them, and JUCE looks them up "if they
# exist" once, when it opens its display: a plug-in's JUCE opens it as it is
# loaded, and its first window then fails with BadAtom, which ends the host.
# matchbox never moves the keyboard on a click; openbox (in its own default
# configuration) focuses a window on every click into it, as most desktops do.
start_window_manager() {
  local kind=${1:-matchbox} attempt wm
  for attempt in 1 2 3; do
    case $kind in
      matchbox) matchbox-window-manager -use_titlebar no >>"$work/wm.log" 2>&1 & ;;
      openbox) openbox --sm-disable >>"$work/wm.log" 2>&1 & ;;
      *) fail "no window manager $kind" ;;
    esac
    wm=$!
    pids+=("$wm")
    within 100 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || ! kill -0 $wm" || break
    kill -0 "$wm" 2>/dev/null && return 0
  done
  fail "the window manager did not start"
}

# In a session of its own, so that whatever the application starts can be found.
start_app() {
  setsid "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
}

quit_app() {
  local signal=${1:-INT} target=${2:-$app_pid} start end
  start=$(date +%s%N)
  kill "-$signal" -- "$target"
  within 150 sh -c "! kill -0 $app_pid" || fail "the application did not quit on SIG$signal"
  end=$(date +%s%N)
  local status=0
  wait "$app_pid" || status=$?
  [ "$status" -eq 0 ] || fail "the application quit on SIG$signal with status $status"
  quit_ms=$(((end - start) / 1000000))
  echo "$smoke: quit on SIG$signal in $quit_ms ms"
  expect_nothing_left
}

# Waits for the page's start to reach "ql_ready" (written to $QUILLORN_DIAG_FILE)
# and checks what it wrote. Whether the module is served depends on the build (the
# unit tests compare "wasm" with the resource table); here it must be a boolean.
#   await_page_ready <node>
await_page_ready() {
  local node=$1
  within 600 test -s "$QUILLORN_DIAG_FILE" || fail "the page did not reach ql_ready"
  local diag
  diag=$(cat "$QUILLORN_DIAG_FILE")
  echo "$smoke: ql_ready wrote $diag"
  "$node" -e '
    const d = JSON.parse(process.argv[1]);
    const ok = Number.isInteger(d.snapshotSeq) && typeof d.wasm === "boolean" && Number.isInteger(d.blocks);
    process.exit(ok ? 0 : 1);' "$diag" || fail "unexpected ql_ready payload: $diag"
}

# The page draws a moment after its start: looks a few times for a screen whose
# middle is not one flat colour (an empty web view draws one). Keeps the screen
# dump at the path given last, if any.
#   expect_page_drawn <node> <xwd_colours.mjs> [keep as]
expect_page_drawn() {
  local node=$1 colours=$2 keep=${3:-} drawn=false measured n
  for attempt in 1 2 3 4 5; do
    xwd -root -silent >"$work/screen.xwd" || fail "xwd failed"
    measured=$("$node" "$colours" "$work/screen.xwd")
    n=$(sed -E 's/colours=([0-9]+).*/\1/' <<<"$measured")
    if [ "$n" -ge 16 ]; then drawn=true; break; fi
    sleep 1
  done
  echo "$smoke: screen middle $measured"
  if [ -n "$keep" ]; then mkdir -p "$(dirname "$keep")" && cp "$work/screen.xwd" "$keep"; fi
  $drawn || fail "the editor's window is blank"
}

# The editor's web view runs in its own program (quillorn-webview), exec'd by the
# application as its child, never in a copy of the application; and the
# application itself holds neither GTK 3 nor WebKit.
#   expect_web_view_program
expect_web_view_program() {
  local views
  views=$(ps -o pid=,ppid=,args= -s "$app_pid" | awk -v app="$app_pid" '$2 == app' | grep -F quillorn-webview || true)
  [ -n "$views" ] || { ps -o pid,ppid,args -s "$app_pid" >&2; fail "no web view program under the application"; }
  [ "$(wc -l <<<"$views")" -eq 1 ] || fail "more than one web view program: $views"
  if ps -o args= --ppid "$app_pid" | grep -vF quillorn-webview | grep -qF -- "$(ps -o args= -p "$app_pid")"; then
    fail "a copy of the application runs beside it"
  fi
  if grep -E 'libgtk-3|libwebkit2gtk' "/proc/$app_pid/maps" >/dev/null; then
    fail "the application loaded GTK 3 or WebKit: $(grep -oE '[^ ]*(libgtk-3|libwebkit2gtk)[^ ]*' "/proc/$app_pid/maps" | sort -u | tr '\n' ' ')"
  fi
}

# Processes of the application's web view program, by their pids (none: empty).
web_view_pids() {
  ps -o pid=,args= -s "$app_pid" | awk '/quillorn-webview/ {print $1}'
}

# The web view program and WebKit's processes under it (the page's processes).
page_pids() {
  ps -o pid=,args= -s "$app_pid" | awk '/quillorn-webview|WebKit/ {print $1}'
}

# Waits (generously: a loaded machine maps windows late) for a mapped top-level
# window whose name matches, and prints its id. Top-level: it has the window
# manager's WM_STATE, which a program's inner windows of the same name and the
# window manager's frames have not.
find_window() {
  local pattern=$1 id
  for ((i = 0; i < 300; ++i)); do
    for id in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null || true); do
      if xprop -id "$id" WM_STATE 2>/dev/null | grep -q 'window state: Normal'; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  fail "no window named $pattern"
}

# The page's own window (the web view program's, inside the editor's): the
# largest mapped window of that name. Sets page_id, page_x and page_y (its top
# left on the screen) and page_width.
page_window() {
  local id best='' area=0 w h
  for ((i = 0; i < 300; ++i)); do
    for id in $(xdotool search --onlyvisible --name '^quillorn-webview$' 2>/dev/null || true); do
      eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')" || continue
      w=${WIDTH:-0} h=${HEIGHT:-0}
      if ((w * h > area && w > 100)); then best=$id area=$((w * h)); fi
    done
    [ -n "$best" ] && break
    sleep 0.1
  done
  [ -n "$best" ] || fail "the page's window is not on screen"
  eval "$(xdotool getwindowgeometry --shell "$best" | grep -E '^(X|Y|WIDTH)=')"
  page_id=$best page_x=$X page_y=$Y page_width=$WIDTH
}

# Where the screen now shows words drawn in a colour (a button's label, say) inside
# a rectangle: "x0 y0 x1 y1" a line, top to bottom. Only pixels of that very colour
# count (the strokes of a label have some; a scene's particles and edges of
# nearby colours do not), and marks smaller than a word are left out.
#   words_in <node> <xwd_find.mjs> <rrggbb> <x0> <y0> <x1> <y1>
words_in() {
  local node=$1 find=$2
  shift 2
  xwd -root -silent >"$work/words.xwd" || fail "xwd failed"
  "$node" "$find" "$work/words.xwd" "$@" 12 | awk '$3 - $1 >= 20 && $4 - $2 >= 6'
}

# The child of a window that holds a window further down (the window a host
# embeds a plug-in's view in, say).
child_holding() {
  local top=$1 window=$2 parent
  for ((depth = 0; depth < 16; ++depth)); do
    parent=$(xwininfo -children -id "$window" | awk '/Parent window id:/ {print $4}')
    [ -n "$parent" ] || break
    if (("$parent" == "$top")); then
      echo "$window"
      return 0
    fi
    window=$parent
  done
  fail "window $2 is not inside window $top"
}

# A drag with the real pointer: pressed, moved in small steps (a person's hand),
# let go.
pointer_drag() {
  local x0=$1 y0=$2 x1=$3 y1=$4 steps=16
  xdotool mousemove "$x0" "$y0"
  sleep 0.3
  xdotool mousedown 1
  for ((i = 1; i <= steps; ++i)); do
    xdotool mousemove $((x0 + (x1 - x0) * i / steps)) $((y0 + (y1 - y0) * i / steps))
    sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
}

# A block dragged from the palette's first item (the page's layout: the palette is
# the left column, its first block under the toolbar and two headings) to (dx, dy)
# from the page's top left. page_window first.
#   palette_drag <dx> <dy>
palette_drag() {
  pointer_drag $((page_x + 50)) $((page_y + 112)) $((page_x + $1)) $((page_y + $2))
}

# Two palette drags to empty spots near the scene's bottom corners, (dx, dy) and
# (dx + 700, dy) from the page's top left (dx 300 unless given): 700 pixels apart,
# as expect_palette_drops checks.
#   palette_drags <dy> [dx]
palette_drags() {
  local dx=${2:-300}
  page_window
  palette_drag "$dx" "$1"
  palette_drag $((dx + 700)) "$1"
}

# The patch holds the blocks of palette_drags where they were dropped: given the
# patch before and after, two new blocks, as far apart as the drops.
#   expect_palette_drops <node> <dropped_blocks.mjs> <patch before> <patch after>
expect_palette_drops() {
  "$1" "$2" "$3" "$4" 700 0 | sed "s/^dropped_blocks: /$smoke: /" \
    || fail "the palette drags did not add their blocks where they were dropped"
}

# Kills the editor's web view program, as a crash, the OOM killer or a user does:
# the editor says it ended by itself, and the program holding the editor (the
# application, a host) runs on, also a moment later (a host's X error handler ends
# it once the error arrives). The page's start is awaited afresh after this.
#   kill_web_view <signal, e.g. KILL> <the editor's log prefix, e.g. "fx editor">
kill_web_view() {
  local signal=$1 line="$2: web view ended by itself; the page ended" before
  before=$(grep -cF "$line" "$work/app.log" || true)
  rm -f "$QUILLORN_DIAG_FILE"
  kill "-$signal" $(web_view_pids)
  within 100 sh -c "[ \$(grep -cF '$line' '$work/app.log') -gt $before ]" \
    || fail "the editor did not notice its web view ending"
  sleep 1
  kill -0 "$app_pid" || fail "the program holding the editor ended with its web view"
}

# Kills WebKit's network process under the editor's web view, as a crash or the
# OOM killer does: WebKit starts another, the page's connection drops and the page
# reconnects by itself (its start hand-shake again, "page: hello" in the log,
# without a new "page: ready": the same page lives on).
#   kill_network_process <the editor's log prefix>
kill_network_process() {
  local prefix=$1 hellos readies network
  hellos=$(grep -c "page: hello" "$work/app.log" || true)
  readies=$(grep -c "page: ready" "$work/app.log" || true)
  network=$(ps -o pid=,args= -s "$app_pid" | awk '/WebKitNetworkProcess/ {print $1}')
  [ -n "$network" ] || fail "no WebKit network process"
  kill -KILL $network
  within 150 sh -c "[ \$(grep -c 'page: hello' '$work/app.log') -gt $hellos ]" \
    || fail "the page did not reconnect after WebKit's network process ended"
  [ "$(grep -c "page: ready" "$work/app.log")" -eq "$readies" ] || fail "the page started afresh instead of reconnecting"
  ! grep -q "$prefix: page without its connection" "$work/app.log" || fail "the editor had to start the page afresh"
  echo "$smoke: WebKit's network process killed; the page reconnected"
}

# Kills WebKit's web process under the editor's web view (the page's own process):
# the web view loads the page afresh, which starts again ("ql_ready").
#   kill_page_process <node>
kill_page_process() {
  local process
  process=$(ps -o pid=,args= -s "$app_pid" | awk '/WebKitWebProcess/ {print $1}')
  [ -n "$process" ] || fail "no WebKit web process"
  rm -f "$QUILLORN_DIAG_FILE"
  kill -KILL $process
  await_page_ready "$1"
  echo "$smoke: WebKit's web process killed; the page loaded afresh"
}

# A real click on the title bar a window manager's frame puts above a window (half
# the frame's top above the window), which gives that window the keyboard.
#   click_title_bar <window>
click_title_bar() {
  local x y top
  x=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $4}')
  y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}')
  top=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //' | cut -d, -f3 | tr -d ' ')
  [ "${top:-0}" -gt 0 ] || fail "window $1 has no title bar"
  xdotool mousemove $((x + 300)) $((y - top / 2)) click 1
}

# Types words with a real keyboard into a field of the page, a word a round, each
# round coming from another window: `away` (a command) gives the keyboard to it,
# then a real click into the field (at (x, y) on the screen, right of its text, so
# the caret lands after it) must leave the keyboard with the page (the X focus on
# its own window), whatever the window manager and the host did with the click;
# then the word is typed, after a space. page_window first.
#   type_in_rounds <x> <y> <away> <word>...
type_in_rounds() {
  local x=$1 y=$2 away=$3 word focus
  shift 3
  for word in "$@"; do
    $away
    sleep 0.3
    focus=$(xdotool getwindowfocus -f)
    [ "$focus" != "$page_id" ] || fail "the page kept the keyboard after: $away"
    xdotool mousemove "$x" "$y" click 1
    # A person types a moment after the click; whatever answers the click has
    # answered by then.
    sleep 0.5
    focus=$(xdotool getwindowfocus -f)
    [ "$focus" = "$page_id" ] || fail "a click into the page left the keyboard with window $focus ($(xprop -id "$focus" WM_NAME 2>/dev/null))"
    xdotool key End
    xdotool type --delay 40 " $word"
  done
  echo "$smoke: a real keyboard typed into the page after each of $# clicks coming from another window"
}

# Saves the patch to the library from the page's Library panel: Return in its
# title field at (x, y) asks the program, whose save dialog starts at the field's
# text plus ".quillorn"; Return there saves. Prints the title the saved file holds
# (read with $node).
#   save_patch_from_field <x> <y>
save_patch_from_field() {
  local x=$1 y=$2 folder="$HOME/Music/Quillorn/Patches" dialog before
  # The library may hold patches already: the saved one is the one that is new.
  before=$(ls -A "$folder" 2>/dev/null | tr '\n' '/' || true)
  xdotool mousemove "$x" "$y" click 1
  sleep 0.5
  xdotool key Return
  for ((i = 0; i < 100; ++i)); do
    dialog=$(xdotool search --onlyvisible --name '^Save a Quillorn patch$' 2>/dev/null | head -1 || true)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || fail "no save dialog"
  xdotool windowactivate "$dialog" 2>/dev/null || true
  sleep 0.5
  xdotool key Return
  local saved='const f = require("fs"), [d, before] = process.argv.slice(1);
    const had = new Set(before.split("/"));
    const file = f.readdirSync(d).find((n) => n.endsWith(".quillorn") && !had.has(n));
    if (!file) process.exit(1);
    console.log(JSON.parse(f.readFileSync(d + "/" + file, "utf8")).meta.title);'
  within 100 "$node" -e "$saved" "$folder" "$before" || fail "no patch saved in $folder"
  "$node" -e "$saved" "$folder" "$before"
}

# A right click on the page at (x, y) opens no menu: no new window of the web view
# program appears (a browser's would offer Back, Forward, Stop, Reload). A right
# click in a text field at (field x, field y) opens the field's own editing menu,
# which shows that a menu, had one opened, would have been seen; Escape closes it.
#   expect_no_page_menu <x> <y> <field x> <field y>
expect_no_page_menu() {
  local before after
  before=$(xdotool search --onlyvisible --name '^quillorn-webview$' 2>/dev/null | wc -l)
  xdotool mousemove "$1" "$2" click 3
  sleep 1
  after=$(xdotool search --onlyvisible --name '^quillorn-webview$' 2>/dev/null | wc -l)
  [ "$after" -eq "$before" ] || { xdotool key Escape; fail "a right click on the page opened a menu"; }
  xdotool mousemove "$3" "$4" click 3
  within 30 sh -c "[ \$(xdotool search --onlyvisible --name '^quillorn-webview\$' 2>/dev/null | wc -l) -gt $before ]" \
    || fail "a right click in a text field opened no menu: the look for menus sees none"
  xdotool key Escape
  sleep 0.5
  echo "$smoke: a right click opens no menu, but a text field's own"
}

# The share of one core (in %, one decimal) the given processes took together over
# the given seconds; processes that end meanwhile count what they took.
cpu_of() {
  local seconds=$1 pid before=0 after=0
  shift
  declare -A start
  for pid in "$@"; do start[$pid]=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0); done
  sleep "$seconds"
  for pid in "$@"; do
    local now
    now=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo "${start[$pid]}")
    after=$((after + now - start[$pid]))
  done
  awk -v t="$after" -v hz="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * t / (hz * s) }'
}

# The most (in % of a core) the page's processes may take off screen: idle they
# take a few tenths of a percent (up to 3 on a loaded machine), drawing about half
# a core.
quiet_page_most=6.0

# Hides a window (unmaps it, as a host's close button or a minimised window does)
# and checks that the editor saw it and that the page's processes then draw
# nothing. Sets hidden_cpu. Arguments: the window, the editor's log prefix
# ("instrument editor" or "fx editor").
expect_hidden_page_quiet() {
  local window=$1 prefix=$2
  xdotool windowunmap "$window"
  within 100 grep -q "$prefix: page off screen" "$work/app.log" || fail "the editor did not see its window hidden"
  sleep 1
  hidden_cpu=$(cpu_of 5 $(page_pids))
  echo "$smoke: hidden, the page's processes took $hidden_cpu% of a core"
  awk -v c="$hidden_cpu" -v m="$quiet_page_most" 'BEGIN { exit !(c < m) }' || fail "a hidden page took $hidden_cpu% of a core"
}

# Covers the editor's whole window with another (xlogo, filling the screen) and
# checks that the editor saw it covered and that the page's processes then draw
# nothing, as hidden; uncovered, the page is on screen again. Sets covered_cpu.
#   expect_covered_page_quiet <the editor's log prefix>
expect_covered_page_quiet() {
  local prefix=$1 cover geometry
  geometry=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ {print $2}')
  xlogo -geometry "${geometry:-1400x900}+0+0" >>"$work/cover.log" 2>&1 &
  cover=$!
  pids+=("$cover")
  within 100 grep -q "$prefix: page off screen (covered)" "$work/app.log" || fail "the editor did not see its window covered"
  sleep 1
  covered_cpu=$(cpu_of 5 $(page_pids))
  echo "$smoke: covered, the page's processes took $covered_cpu% of a core"
  awk -v c="$covered_cpu" -v m="$quiet_page_most" 'BEGIN { exit !(c < m) }' || fail "a covered page took $covered_cpu% of a core"
  local before
  before=$(grep -c "$prefix: page on screen" "$work/app.log" || true)
  kill "$cover"
  within 100 sh -c "[ \$(grep -c '$prefix: page on screen' '$work/app.log') -gt $before ]" \
    || fail "the editor did not see its window uncovered"
}

# As when it crashes: the application is killed and gets no chance to clean up.
kill_app() {
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  expect_nothing_left
}

# The editor's web view processes end with the application; ended ones that their
# new parent has not reaped yet (state Z) are not left running.
expect_nothing_left() {
  within 50 sh -c "! { ps -o stat= -s $app_pid | grep -qv '^Z'; }" || true
  if ps -o stat= -s "$app_pid" | grep -qv '^Z'; then
    ps -o pid,stat,pcpu,args -s "$app_pid" >&2
    fail "processes of the application were left behind"
  fi
}
