#!/usr/bin/env bash
# Installs what kelvara needs to build, run and test on Debian 12 or 13 (as root); --test adds
# what the tests need, --package what tools/package.sh needs. The Firebird packages are those of
# the release's own client library: its series' embedded engine, utilities and (for the tests)
# server.
set -euo pipefail
source "$(dirname "$0")/firebird-release.sh"
export DEBIAN_FRONTEND=noninteractive
updated=0
update() {
    [ "$updated" = 1 ] && return
    apt-get update -q
    updated=1
}
series=$(firebird_series)
if [ -z "$series" ]; then
    update
    series=$(firebird_series)
fi
[ -n "$series" ] || { echo "deps.sh: apt knows no libfbclient2 (see /etc/apt/sources.list)" >&2; exit 1; }
# make: cmake only recommends it, and --no-install-recommends leaves it out.
packages=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-base-dev-tools
    libfbclient2 firebird-dev "firebird$series-server-core" "firebird$series-utils"
    libsqlite3-dev sqlite3
    fonts-noto-cjk xvfb xauth
    libgtest-dev
)
# tools/package.sh: dpkg-shlibdeps and dpkg-buildflags, and file, which CPack runs to find them.
packaging=(dpkg-dev file)
# The tests: git and clang-format for the format check, x11-utils (xwininfo, xprop) for where the
# window manager put a window, libxfixes-dev for the cursor the display shows, locales for the
# locale definitions a test builds with localedef, time (/usr/bin/time) for the benchmarks' wall
# time and peak memory.
testing=("firebird$series-server" git clang-format iproute2 openbox xdotool x11-utils locales libxfixes-dev
         time)
case "${1:-}" in
    --test) packages+=("${testing[@]}" "${packaging[@]}" lintian desktop-file-utils) ;;
    --package) packages+=("${packaging[@]}") ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    update
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
