#!/usr/bin/env bash
# Runs the README's commands in fresh roots of each supported Debian release (fresh-debian, as
# root), the releases side by side, and prints one line per release and case:
#   test          `bash tools/test.sh` as the root's first command; then in the same root
#   install       the package with lintian's every tag, the README's install line, a new user's
#                 kelvara-demo-data and `kelvara import items export items`, and the nightly
#                 systemd example's run
#   test+service  `bash tools/test.sh` beside the release's Firebird service
#   run           `bash tools/run.sh` as the first command: its window found, then ended by its pid
#   run+service   the same beside the release's Firebird service
#
# usage: tools/check-releases.sh [--release bookworm|trixie]... [CASE]...
#   CASE is test (with install), test+service, run or run+service; default all, on both
#   releases. Each case's log is kept in the folder named at the end. Exit status 0 when every
#   case passed. FRESH_DEBIAN names the fresh-debian tool if it is not in ../shared/tools.
set -euo pipefail
cd "$(dirname "$0")/.."

# The window's title holds this.
window_name='Orlimba'

# Inside a fresh root: one case's steps, each result on a line of its own starting "check: ".
# Each step's failure ends the case: set -e does not hold inside a function called from a list.
inside_test() {
    bash tools/test.sh || return
    echo "check: test done"
}

inside_install() {
    local deb
    deb=$(bash tools/package.sh | tail -n 1)
    # Every lintian tag shown; a warning ends the case as an error does.
    lintian --display-info --fail-on error,warning "$deb" 2>&1 | sed 's/^/lintian: /'
    echo "check: lintian passed"
    # The README's install line.
    apt-get install -y -q "$deb"
    adduser --disabled-password --gecos '' packer >/dev/null
    su - packer -c 'kelvara-demo-data && kelvara import items export items'
    # The nightly example as systemd runs it: its user (with a demo folder of its own), its
    # environment and its command. The root has no running systemd; systemd-analyze checks the
    # units as systemd would load them.
    local examples=/usr/share/doc/kelvara/examples unit user
    unit=$examples/kelvara-nightly.service
    user=$(sed -n 's/^User=//p' "$unit")
    adduser --disabled-password --gecos '' "$user" >/dev/null
    systemd-analyze verify "$unit" "$examples/kelvara-nightly.timer"
    local environment
    environment=$(sed -n 's/^Environment=//p' "$unit")
    sed -i "s/^# *\(${environment#LANG=} \)/\1/" /etc/locale.gen && locale-gen >/dev/null
    su - "$user" -c kelvara-demo-data
    su - "$user" -c "env $environment $(sed -n 's/^ExecStart=//p' "$unit")"
    echo "check: install done"
}

inside_run() {
    bash tools/run.sh >/tmp/run.log 2>&1 &
    local pid=$!
    trap 'cat /tmp/run.log' EXIT
    # The window tools only after run.sh's own set-up (its configure follows deps.sh), so that
    # they bring nothing it should install itself.
    until [ -f build/CMakeCache.txt ]; do
        kill -0 "$pid" 2>/dev/null || { echo "check: run.sh ended first"; return 1; }
        sleep 1
    done
    while pgrep -x apt-get >/dev/null; do sleep 1; done
    apt-get install -y -q --no-install-recommends x11-utils xdotool >/dev/null
    local window='' display auth server
    for _ in $(seq 900); do
        kill -0 "$pid" 2>/dev/null || break
        # run.sh becomes xvfb-run, whose Xvfb has a display and a cookie of its own.
        server=$(pgrep -a -P "$pid,$(pgrep -d, -P "$pid")" Xvfb) || true
        display=$(grep -oE ' :[0-9]+' <<<"$server" | tr -d ' ') || true
        auth=$(grep -oE -- '-auth [^ ]+' <<<"$server" | cut -d' ' -f2) || true
        if [ -n "$display" ] && [ -n "$auth" ]; then
            window=$(DISPLAY=$display XAUTHORITY=$auth xdotool search --onlyvisible --name "$window_name" 2>/dev/null | head -n 1) || true
            [ -n "$window" ] && break
        fi
        sleep 1
    done
    if [ -z "$window" ]; then
        echo "check: no window"
        kill "$pid" 2>/dev/null
        return 1
    fi
    DISPLAY=$display XAUTHORITY=$auth xwininfo -id "$window" | sed -n 's/^xwininfo: //p; /Width\|Height/p'
    local program
    program=$(DISPLAY=$display XAUTHORITY=$auth xdotool getwindowpid "$window")
    echo "check: window $window of pid $program"
    kill -TERM "$program"
    local status=0
    wait "$pid" || status=$?
    echo "check: run.sh ended with status $status"
}

case "${1:-}" in
    --inside)
        case "$2" in
            test) inside_test ;;
            test-install) inside_test; inside_install ;;
            run) inside_run ;;
        esac
        exit
        ;;
esac

releases=()
cases=()
while [ $# -gt 0 ]; do
    case "$1" in
        --release) releases+=("$2"); shift 2 ;;
        test|test+service|run|run+service) cases+=("$1"); shift ;;
        *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
[ ${#cases[@]} -gt 0 ] || cases=(test test+service run run+service)

fresh=${FRESH_DEBIAN:-}
if [ -z "$fresh" ]; then
    for candidate in ../shared/tools/fresh-debian \
        "$(dirname "$(git rev-parse --path-format=absolute --git-common-dir)")/../shared/tools/fresh-debian"; do
        [ -x "$candidate" ] && { fresh=$(realpath "$candidate"); break; }
    done
fi
[ -n "$fresh" ] || { echo "check-releases: no fresh-debian (set FRESH_DEBIAN)" >&2; exit 2; }
if ! git diff --quiet HEAD; then
    echo "check-releases: fresh roots get the committed HEAD; uncommitted changes are left out" >&2
fi

logs=$(mktemp -d /tmp/check-releases.XXXXXX)

# One release's cases, one after the other; each writes its result line to a file.
check_release() {
    local release=$1 name options kind log result
    for name in "${cases[@]}"; do
        options=(--release "$release")
        [[ $name == *+service ]] && options+=(--firebird-service)
        kind=${name%+service}
        local steps=$kind
        [ "$name" = test ] && steps=test-install
        log=$logs/$release-$name.log
        local status=0
        "$fresh" "${options[@]}" -- "bash tools/check-releases.sh --inside $steps" >"$log" 2>&1 ||
            status=$?
        # ctest's own summary, as test.sh printed it.
        local summary
        summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
        case "$kind" in
            test)
                result=$(grep -q '^check: test done' "$log" && echo pass || echo FAIL)
                printf '%-9s %-13s %-4s %s\n' "$release" "$name" "$result" "${summary:-no test summary}"
                if [ "$name" = test ]; then
                    result=$([ "$status" = 0 ] && echo pass || echo FAIL)
                    grep -q '^check: test done' "$log" || result="not run"
                    printf '%-9s %-13s %-4s %s\n' "$release" install "$result" \
                        "package and lintian, a new user's demo data, import and export, the nightly unit"
                fi
                ;;
            run)
                result=$([ "$status" = 0 ] && echo pass || echo FAIL)
                printf '%-9s %-13s %-4s %s\n' "$release" "$name" "$result" \
                    "$(grep -E '^check: ' "$log" | sed 's/^check: //' | paste -sd ';' -)"
                ;;
        esac
    done >"$logs/$release.result"
}

for release in "${releases[@]}"; do
    check_release "$release" &
done
wait
failed=0
for release in "${releases[@]}"; do
    cat "$logs/$release.result"
    grep -qv ' pass ' "$logs/$release.result" && failed=1
done
echo "logs: $logs"
exit "$failed"
