#!/usr/bin/env bash
# Installs what is missing, builds, lays out the demo data beside the program (never over files
# already there) and starts the window; without a display it runs under a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh --programs kelvara kelvara-demo-data
program_folder=build/app
"$program_folder/kelvara-demo-data" "$program_folder"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a "$program_folder/kelvara"
fi
exec "$program_folder/kelvara"
