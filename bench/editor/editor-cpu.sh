#!/usr/bin/env bash
# CPU time of the standalone application with its editor open, under Xvfb with a
# dummy JACK server: over the given seconds (10 by default), the share of one core
# taken by the application's own process (audio, timers, the page's bridge) and by
# its web view processes together (the web view program and WebKit's processes),
# once with the demo patch playing, once with nothing moving (the same patch with
# its power following a transport that never starts, so the world stands still on
# screen), and once with the demo playing while the window is hidden (unmapped, as
# a host hides a plug-in's window or a window is minimised).
#
#     bench/editor/editor-cpu.sh <Quillorn executable> [seconds]
#
# Figures taken while other work runs on the machine are noisy: the load is printed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
app=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
seconds=${2:-10}

smoke=editor-cpu
source "$root/tests/plugin/support/desktop_session.sh"
require_tools Xvfb jackd jack_lsp node xdotool matchbox-window-manager
ticks=$(getconf CLK_TCK)

# Clock ticks of CPU time (user and system) of a process, 0 once it is gone.
cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0
}

# The application's session holds it and everything its editor started.
others_ticks() {
  local total=0 pid
  for pid in $(ps -o pid= -s "$app_pid"); do
    [ "$pid" = "$app_pid" ] || total=$((total + $(cpu_ticks "$pid")))
  done
  echo "$total"
}

measure() {
  local scenario=$1
  start_session quillorn-editor-cpu 1280x800x24
  start_window_manager
  export QUILLORN_NO_TELEMETRY=1
  export QUILLORN_DIAG_FILE=$work/diag.json
  unset QUILLORN_SUPPORT_SMOKE
  if [ "$scenario" = still ]; then
    # The demo patch saved with power mode 2 (follow the host's transport).
    node -e 'const p = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
      p.plugin = { flisk: [0, 0, 0, 0, 0, 0, 0, 0], powerMode: 2 };
      require("fs").writeFileSync(process.argv[2], JSON.stringify(p));' \
      "$root/resources/04-rotating-sequencer.quillorn" "$work/still.json"
    mkdir -p "$HOME/.config"
    node "$root/tests/plugin/standalone_settings.mjs" write "$HOME/.config/Quillorn.settings" "$work/still.json"
  fi
  start_app "$app"
  await_page_ready node >/dev/null
  if [ "$scenario" = hidden ]; then
    xdotool windowunmap "$(find_window '^Quillorn$')"
    within 100 grep -q "editor: page off screen" "$work/app.log" || fail "the editor did not see its window hidden"
  fi
  sleep 3 # the page's first drawing and the web view's start settle
  local app0 others0 app1 others1
  app0=$(cpu_ticks "$app_pid") others0=$(others_ticks)
  sleep "$seconds"
  app1=$(cpu_ticks "$app_pid") others1=$(others_ticks)
  awk -v s="$scenario" -v a=$((app1 - app0)) -v o=$((others1 - others0)) -v t="$ticks" -v n="$seconds" 'BEGIN {
    printf "%-8s the application %5.1f%% of a core, its web view processes %5.1f%%, together %5.1f%%\n",
      s, 100 * a / (t * n), 100 * o / (t * n), 100 * (a + o) / (t * n) }'
  quit_app >/dev/null
  cleanup
  trap - EXIT
}

echo "editor-cpu: $(basename "$app"), ${seconds} s each, load average $(cut -d' ' -f1-3 /proc/loadavg)"
measure playing
measure still
measure hidden
