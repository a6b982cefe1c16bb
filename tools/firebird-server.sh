#!/usr/bin/env bash
# Starts or stops a Firebird server on 127.0.0.1:3050 for the loopback ERP test (as root).
# The package's own service start is refused here, so the server runs as a plain background
# process under the firebird user, ended by its process id.
set -euo pipefail

server=/usr/sbin/firebird
pidfile=${KELVARA_FIREBIRD_PIDFILE:-/tmp/kelvara-firebird.pid}
logfile=${KELVARA_FIREBIRD_LOG:-/tmp/kelvara-firebird.log}

listening() {
    ss -ltn 'sport = :3050' | grep -q LISTEN
}

start() {
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        echo "firebird already running (pid $(cat "$pidfile"))"
        return
    fi
    if listening; then
        echo "port 3050 is taken by another process" >&2
        exit 1
    fi
    [ -x "$server" ] || { echo "$server missing: apt-get install firebird3.0-server" >&2; exit 1; }
    setpriv --reuid=firebird --regid=firebird --init-groups "$server" >"$logfile" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 100); do
        if listening; then
            echo "firebird listening on 127.0.0.1:3050 (pid $(cat "$pidfile"))"
            return
        fi
        if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "firebird did not start; see $logfile" >&2
    stop
    exit 1
}

stop() {
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile")
    if kill -0 "$pid" 2>/dev/null; then
        # SIGINT ends it at once; after serving a client it may sit on SIGTERM indefinitely.
        kill -INT "$pid"
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            kill -KILL "$pid"
        fi
    fi
    rm -f "$pidfile"
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
