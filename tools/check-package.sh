#!/usr/bin/env bash
# Builds the Debian package with tools/package.sh, or with --build DIR packs the build tree DIR
# as it stands (as ctest does, without building again); checks the package's files, its
# dependencies, its desktop entry and lintian, compares it with `cmake --install`, and runs the
# packaged programs from an extracted tree on a demo folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --test >&2
if [ "${1:-}" = "--build" ]; then
    build=$2
    rm -f "$build"/kelvara_*.deb
    (cd "$build" && cpack -G DEB >/dev/null)
    deb=$(realpath "$build"/kelvara_*.deb)
else
    deb=$(bash tools/package.sh | tail -n 1)
    build=$(dirname "$deb")
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

# Exactly these files, nothing else.
expected=(
    ./usr/bin/kelvara
    ./usr/bin/kelvara-demo-data
    ./usr/share/applications/kelvara.desktop
    ./usr/share/doc/kelvara/changelog.gz
    ./usr/share/doc/kelvara/copyright
    ./usr/share/doc/kelvara/examples/kelvara-nightly.service
    ./usr/share/doc/kelvara/examples/kelvara-nightly.timer
    ./usr/share/icons/hicolor/scalable/apps/kelvara.svg
    ./usr/share/man/man1/kelvara-demo-data.1.gz
    ./usr/share/man/man1/kelvara.1.gz
)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the list"
if dpkg-deb -c "$deb" | awk '{print $2}' | grep -v '^root/root$'; then
    fail "files not owned by root"
fi

dpkg-deb -x "$deb" "$work/root"
bin="$work/root/usr/bin"

# The dependencies are this release's packages (Debian 13 renamed several, such as
# libqt6core6t64): those holding each library the programs link, and the client library they
# load at run time. The engine recommended is the client library's series'.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
libraries=$(objdump -p "$bin/kelvara" "$bin/kelvara-demo-data" | awk '$1 == "NEEDED" {print $2}' |
            sort -u)
for library in $libraries libfbclient.so.2; do
    holders=$(dpkg-query -S "*/$library" 2>/dev/null | sed 's/:.*//; s/, /\n/g' | sort -u || true)
    [ -n "$holders" ] || fail "no installed package holds $library"
    found=0
    for package in $holders; do
        [[ ", $depends," == *", $package"[\ ,]* ]] && found=1
    done
    [ "$found" = 1 ] || fail "Depends names none of the packages holding $library: $holders"
done
source tools/firebird-release.sh
engine=firebird$(firebird_series)-server-core
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ ", $recommends," == *", $engine,"* ]] || fail "Recommends lacks $engine: $recommends"
version=$(sed -n 's/^project(kelvara VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
[ "$(dpkg-parsechangelog -l dist/changelog -S Version)" = "$version" ] ||
    fail "dist/changelog has no entry for $version"

desktop-file-validate "$work/root/usr/share/applications/kelvara.desktop"

# Errors fail; warnings and notes are shown.
lintian --fail-on error --display-info "$deb"

# The install rules put the same files in place.
DESTDIR="$work/installed" cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/installed" && find . ! -type d | sort) >"$work/installed-files"
diff -u "$work/files" "$work/installed-files" || fail "cmake --install differs from the package"

# The packaged programs, on a demo folder of their own and with drive D: mapped.
if objdump -p "$bin/kelvara-demo-data" | grep -E 'NEEDED +libQt6(Widgets|Gui)'; then
    fail "kelvara-demo-data links the widgets"
fi
[ "$("$bin/kelvara" --version)" = "kelvara $version" ] || fail "--version"
folder="$work/demo"
mkdir "$folder"
[ "$("$bin/kelvara-demo-data" --folder "$folder")" = "$folder" ] || fail "kelvara-demo-data"
run() { env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" "$bin/kelvara" --folder "$folder" "$@"; }
run import items export items import orders export orders
ls "$folder"/txt/Item*.TXT "$folder"/txt/Order*.TXT >/dev/null || fail "no export in txt/"
printf '[Drives]\nD=%s\n' "$work/d" >"$folder/kelvara.ini"
mkdir -p "$work/d/Orlimba/Data/Input"
run export stores
ls "$work/d/Orlimba/Data/Input"/Shop*.TXT >/dev/null || fail "no export on drive D:"
[ ! -e "$work/home" ] || fail "--folder still made the user's data folder"
echo "check-package: $deb is fine"
