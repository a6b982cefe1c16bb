#!/usr/bin/env bash
# Configures and builds into ./build: the targets named, or everything. With --programs first,
# the tests are left out of the configuration, so that building the programs needs only what
# running them needs (tools/deps.sh without --test).
set -euo pipefail
cd "$(dirname "$0")/.."
testing=ON
if [ "${1:-}" = --programs ]; then
    testing=OFF
    shift
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$testing
cmake --build build -j"$(nproc)" ${1:+--target "$@"}
