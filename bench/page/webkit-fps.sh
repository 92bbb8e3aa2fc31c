#!/usr/bin/env bash
# The page in WebKitGTK under Xvfb (as the JUCE 7 web view shows it on Linux),
# against the native harness playing a world with particles (six circling each
# block). Prints the page's own "ql_stats" reports (frames drawn and snapshots a
# second).
#
#     bench/page/webkit-fps.sh <build dir> [blocks | patch file] [seconds]
#
# The world is a grid of N blocks (512 by default) or the blocks of a patch file.
# SIZE=WxH sets the window (1280x800), SNAPSHOT_HZ the snapshot rate (60, as the
# editor sends them on a 60 Hz display), ZOOM the grid's view zoom (0.62).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build/test}" && pwd)
world=${2:-512}
seconds=${3:-22}
size=${SIZE:-1280x800}
width=${size%x*}
height=${size#*x}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

cc -O2 -o "$work/webkit_view" "$root/bench/page/webkit_view.c" $(pkg-config --cflags --libs webkit2gtk-4.0 gtk+-3.0)
if [[ -f "$world" ]]; then
    cp "$world" "$work/patch.json"
else
    node -e '
const n = Number(process.argv[1]), blocks = [];
const types = ["source.tone", "power.power", "fx.reverb", "power.emitter", "fx.filter", "source.noise"];
for (let i = 0; i < n; ++i) blocks.push({ id: "k" + i, type: types[i % types.length], x: (i % 32) * 3 - 48, y: Math.floor(i / 32) * 3 - 24 });
console.log(JSON.stringify({ format: "quillorn.patch", version: 2, seed: 1, view: { x: 0, y: 0, zoom: Number(process.env.ZOOM || 0.62) }, blocks }));
' "$world" > "$work/patch.json"
fi

mkfifo "$work/in"
QUILLORN_SNAPSHOT_HZ=${SNAPSHOT_HZ:-60} "$build/tests/bridge/quillorn_page_harness" world "$work/patch.json" < "$work/in" > "$work/out" 2>/dev/null &
exec 3>"$work/in"
for _ in $(seq 50); do grep -q '^root ' "$work/out" && break; sleep 0.1; done
url=$(sed -n 's/^root //p' "$work/out")
xvfb-run -a -s "-screen 0 ${width}x${height}x24" "$work/webkit_view" "$url" "$seconds" "$width" "$height" 2>/dev/null &
view=$!
# Once the page is up, time its drawing: milliseconds a frame takes in the page's
# script and canvas, and the canvas pixels a frame refreshes, every 5 s.
for _ in $(seq 200); do grep -q '^event ql_ready ' "$work/out" && break; sleep 0.1; done
echo "eval (() => { const app = window.quillorn, draw = app.draw.bind(app); let t = 0, n = 0, px = 0;" \
     "app.draw = () => { const a = performance.now(); draw(); t += performance.now() - a; ++n;" \
     "const r = app.renderer && app.renderer.lastRefresh; px += r ? (r.x1 - r.x0) * (r.y1 - r.y0) : app.renderer.cam.width * app.renderer.cam.height; };" \
     "setInterval(() => { window.__JUCE__.backend.emitEvent('ql_benchDraw', { drawMs: n ? +(t / n).toFixed(2) : 0, refreshedPixels: n ? Math.round(px / n) : 0 }); t = n = px = 0; }, 5000); })()" >&3
wait "$view" || true
echo quit >&3
paste -d' ' <(grep '^event ql_stats ' "$work/out" | sed 's/^event ql_stats /page: /') \
             <(grep '^event ql_benchDraw ' "$work/out" | sed 's/^event ql_benchDraw //')
