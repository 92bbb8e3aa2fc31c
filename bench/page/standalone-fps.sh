#!/usr/bin/env bash
# The standalone application as a musician sees it: its window filling an X screen
# (Xvfb, with a window manager), the JUCE web view showing the page, the processor
# playing its start patch (the demo) on a dummy JACK server. Prints the page's own
# reports from the application's log (frames drawn and snapshots a second, the
# canvas size).
#
#     bench/page/standalone-fps.sh <build dir> [seconds]
#
# SIZE=WxH sets the screen and so the window (3840x2160).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build/test}" && pwd)
seconds=${2:-22}
app=$build/plugin/Quillorn_artefacts/Release/Standalone/Quillorn
[ -x "$app" ] || { echo "standalone-fps: no $app" >&2; exit 1; }

smoke=standalone-fps
source "$root/tests/plugin/support/desktop_session.sh"
require_tools Xvfb jackd jack_lsp matchbox-window-manager xprop
start_session quillorn-fps "${SIZE:-3840x2160}x24"
start_window_manager
export QUILLORN_NO_TELEMETRY=1
export QUILLORN_DIAGNOSTICS=1 # the page's frame reports in the log
start_app "$app"
sleep "$seconds"
grep -o 'page: [0-9.]* fps.*' "$work/app.log" || echo "standalone-fps: the page sent no report" >&2
