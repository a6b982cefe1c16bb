# Sourced by the tools: the release's own Firebird. Its client library, libfbclient2, comes from
# one Firebird series (3.0 on Debian 12, 4.0 on Debian 13); the embedded engine, the utilities and
# the server that go with it are the packages named after that series, and its files are under
# folders named after it.

# The series (such as 4.0) of the installed libfbclient2, else of the one apt would install;
# empty when apt knows of none.
firebird_series() {
    local version
    version=$(dpkg-query -W -f='${Version}' libfbclient2 2>/dev/null || true)
    if [ -z "$version" ]; then
        version=$(apt-cache policy libfbclient2 2>/dev/null | sed -n 's/^ *Candidate: //p')
        [ "$version" != "(none)" ] || version=
    fi
    # An epoch, then major.minor.
    sed -nE 's/^([0-9]+:)?([0-9]+\.[0-9]+).*/\2/p' <<<"$version"
}
