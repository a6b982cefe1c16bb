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
# The test programs note each skip and its reason here. This command installs and starts all that
# the tests need, so any skip here is a fault: it fails the run.
export KELVARA_TEST_SKIP_LOG="$PWD/build/skipped-tests.txt"
rm -f "$KELVARA_TEST_SKIP_LOG"
status=0
ctest --test-dir build --output-on-failure -j2 || status=$?
if [ -s "$KELVARA_TEST_SKIP_LOG" ]; then
    echo "$(wc -l <"$KELVARA_TEST_SKIP_LOG") tests skipped, which this command does not allow:"
    sort "$KELVARA_TEST_SKIP_LOG"
    status=1
else
    echo "0 tests skipped"
fi
exit "$status"
