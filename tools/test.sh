#!/usr/bin/env bash
# Installs what is missing, builds, starts the tests' own Firebird server on loopback for the
# tests that go over the network, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --test
bash tools/build.sh
bash tools/firebird-server.sh start
trap 'bash tools/firebird-server.sh stop' EXIT
export KELVARA_TEST_FIREBIRD=1
ctest --test-dir build --output-on-failure -j2
