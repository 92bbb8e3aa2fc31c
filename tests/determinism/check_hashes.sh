#!/usr/bin/env bash
# Runs the determinism harness and compares hashes workload by workload.
#
#   check_hashes.sh STORED --ref LABEL CMD...                      ref against STORED
#   check_hashes.sh STORED --ref LABEL CMD... --other LABEL CMD... other against ref
#
# STORED is the folder of stored hashes (every *.txt in it, one per group) or one
# group's file (with a harness invocation that runs that group alone: --group NAME).
# Each CMD is a harness invocation (program and arguments). Names the first
# workload that differs and counts the rest. A harness that exits with 77 (mode not
# available here) makes this exit 77 too.
set -euo pipefail

stored=$1
shift
[ "${1:-}" = --ref ] || { echo "usage: $0 STORED --ref LABEL CMD... [--other LABEL CMD...]" >&2; exit 2; }
shift
ref_label=$1
shift
ref_cmd=()
other_label=
other_cmd=()
while [ $# -gt 0 ] && [ "$1" != --other ]; do ref_cmd+=("$1"); shift; done
if [ $# -gt 0 ]; then
  shift
  other_label=$1
  shift
  other_cmd=("$@")
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ -d "$stored" ]; then
  cat "$stored"/*.txt >"$tmp/stored"
elif [ -f "$stored" ]; then
  cp "$stored" "$tmp/stored"
else
  echo "no stored hashes at $stored: a new workload group? run scripts/update-hashes and commit it" >&2
  exit 1
fi

run() { # label file cmd...
  local label=$1 out=$2
  shift 2
  local rc=0
  "$@" >"$out" 2>"$tmp/stderr" || rc=$?
  if [ $rc -ne 0 ]; then
    cat "$tmp/stderr" >&2
    echo "$label harness failed (exit $rc): $*" >&2
    exit $rc
  fi
}

# compare EXPECTED_FILE EXPECTED_LABEL ACTUAL_FILE ACTUAL_LABEL HINT
compare() {
  awk -v el="$2" -v al="$4" -v hint="$5" '
    function differ(w, msg) {
      if (!bad++) print "first workload that differs: " w " (" msg ")" > "/dev/stderr"
      else if (bad <= 20) print "also differs: " w " (" msg ")" > "/dev/stderr"
    }
    FILENAME == ARGV[1] {
      if ($0 ~ /^#/ || NF == 0) next
      if ($1 in want) { twice[++t] = $1; next }
      order[++n] = $1; want[$1] = $2; next
    }
    NF == 0 { next }
    { seen[++m] = $1; got[$1] = $2 }
    END {
      bad = 0
      for (i = 1; i <= t; i++) differ(twice[i], el " holds it twice")
      for (i = 1; i <= n; i++) {
        w = order[i]
        if (!(w in got)) differ(w, el " " want[w] ", " al " has no such workload")
        else if (got[w] != want[w]) differ(w, el " " want[w] ", " al " " got[w])
      }
      for (i = 1; i <= m; i++)
        if (!(seen[i] in want)) differ(seen[i], al " " got[seen[i]] ", " el " has no such workload")
      if (bad) {
        print bad " workload(s) differ between " el " and " al "; " hint > "/dev/stderr"
        exit 1
      }
      print n " workloads: " al " matches " el
    }' "$1" "$3"
}

run "$ref_label" "$tmp/ref" "${ref_cmd[@]}"
if [ ${#other_cmd[@]} -eq 0 ]; then
  compare "$tmp/stored" "stored hashes" "$tmp/ref" "$ref_label" \
    "if the change is intended, run scripts/update-hashes and commit $stored; if only this build differs, the builds disagree (the harness's --dump NAME prints a workload's values)"
else
  run "$other_label" "$tmp/other" "${other_cmd[@]}"
  compare "$tmp/ref" "$ref_label" "$tmp/other" "$other_label" \
    "the builds must agree bit for bit (the harness's --dump NAME prints a workload's values)"
fi
