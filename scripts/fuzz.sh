#!/usr/bin/env bash
# Runs the script-interface fuzzer for a while against the sanitizer build (with --release, the normal build).
#   scripts/fuzz.sh [--release] [VexaScriptFuzz options, e.g. -seed 7 -seconds 3600 -language sq]
# Without -seed a new seed is taken from the clock and printed; the same seed gives the same scripts. Replay files
# of failing cases go to fuzz-out/.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-sanitize
sanitize=ON
if [ "${1:-}" = "--release" ]; then
	build_dir=build
	sanitize=OFF
	shift
fi

bash scripts/install-deps.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_SANITIZE="$sanitize" -DVEXA_WERROR=ON
cmake --build "$build_dir" -j"$(nproc)" --target VexaServer VexaScriptFuzz
mkdir -p fuzz-out
exec "$build_dir/tests/Fuzz/VexaScriptFuzz" -server "$build_dir/Server/VexaServer" -out fuzz-out \
	-seed "$(date +%s)" -seconds 1800 -max-failures 1000 "$@"
