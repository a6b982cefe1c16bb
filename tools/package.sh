#!/usr/bin/env bash
# Builds the Debian package of kelvara with CPack, in build-package/ with Debian's hardening
# flags, and prints the package's path as its last line. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --package >&2
build=${KELVARA_PACKAGE_BUILD:-build-package}
# CMake reads CXXFLAGS and LDFLAGS but not CPPFLAGS, which carries _FORTIFY_SOURCE.
eval "$(dpkg-buildflags --export=sh)"
export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >&2
cmake --build "$build" -j"$(nproc)" >&2
rm -f "$build"/kelvara_*.deb
(cd "$build" && cpack -G DEB >&2)
realpath "$build"/kelvara_*.deb
