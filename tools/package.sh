#!/usr/bin/env bash
# Builds the Debian package of kelvara with CPack, in build-package/ with Debian's hardening
# flags, and prints the package's path as its last line. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --package >&2
build=${KELVARA_PACKAGE_BUILD:-build-package}
# Given on every configure, since CMake reads CXXFLAGS only into a new build tree; CPPFLAGS
# carries _FORTIFY_SOURCE.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
cmake --build "$build" -j"$(nproc)" >&2
rm -f "$build"/kelvara_*.deb
(cd "$build" && cpack -G DEB >&2)
realpath "$build"/kelvara_*.deb
