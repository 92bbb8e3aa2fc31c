#!/usr/bin/env bash
# The page in WebKitGTK under Xvfb (as the JUCE 7 web view shows it on Linux),
# against the native harness playing a world of N blocks with particles. Prints
# the page's own "ql_stats" reports (frames drawn and snapshots a second).
#
#     bench/page/webkit-fps.sh <build dir> [blocks] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build/test}" && pwd)
blocks=${2:-512}
seconds=${3:-22}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

cc -O2 -o "$work/webkit_view" "$root/bench/page/webkit_view.c" $(pkg-config --cflags --libs webkit2gtk-4.0 gtk+-3.0)
node -e '
const n = Number(process.argv[1]), blocks = [];
const types = ["source.tone", "power.power", "fx.reverb", "power.emitter", "fx.filter", "source.noise"];
for (let i = 0; i < n; ++i) blocks.push({ id: "k" + i, type: types[i % types.length], x: (i % 32) * 3 - 48, y: Math.floor(i / 32) * 3 - 24 });
console.log(JSON.stringify({ format: "quillorn.patch", version: 2, seed: 1, view: { x: 0, y: 0, zoom: Number(process.env.ZOOM || 0.62) }, blocks }));
' "$blocks" > "$work/patch.json"

mkfifo "$work/in"
"$build/tests/bridge/quillorn_page_harness" world "$work/patch.json" < "$work/in" > "$work/out" 2>/dev/null &
exec 3>"$work/in"
for _ in $(seq 50); do grep -q '^root ' "$work/out" && break; sleep 0.1; done
url=$(sed -n 's/^root //p' "$work/out")
xvfb-run -a -s "-screen 0 1280x800x24" "$work/webkit_view" "$url" "$seconds" 2>/dev/null || true
echo quit >&3
grep '^event ql_stats ' "$work/out" | sed 's/^event ql_stats /page: /'
