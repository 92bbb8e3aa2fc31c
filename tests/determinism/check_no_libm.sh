#!/usr/bin/env bash
# Fails when the engine library references a platform transcendental function.
# Those differ between libcs (glibc and the WebAssembly libc disagree by up to 2
# ulp), so the engine computes all of them itself.
set -euo pipefail
lib=$1
nm_tool=${2:-nm}

banned='sin cos tan sincos exp exp2 exp10 expm1 log log2 log10 log1p pow asin acos atan atan2 sinh cosh tanh asinh acosh atanh cbrt hypot erf erfc lgamma tgamma'
pattern=$(for f in $banned; do printf '%s\n%sf\n%sl\n' "$f" "$f" "$f"; done | sed 's/.*/^(__)?&(_finite)?(@.*)?$/' | paste -sd'|')

found=$("$nm_tool" -u --no-demangle "$lib" 2>/dev/null | awk '{print $NF}' | grep -E "$pattern" | sort -u || true)
if [ -n "$found" ]; then
  echo "engine library references platform transcendental functions:" >&2
  echo "$found" >&2
  exit 1
fi
echo "no platform transcendental functions referenced by $(basename "$lib")"
