#!/usr/bin/env bash
# Sets up, builds and runs the main job: forward selection on the bundled
# leukemia data, with cross-validation and a plot.
set -euo pipefail
cd "$(dirname "$0")/.."
VESK_SETUP_MINIMAL=1 scripts/setup.sh
scripts/build.sh >/dev/null
exec bin/vesk demo "$@"
