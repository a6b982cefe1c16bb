#!/usr/bin/env bash
# Starts or stops the tests' own Firebird server on loopback (as root). It shares nothing with a
# Firebird service or another server on the machine: its own configuration folder (FIREBIRD),
# lock folder (FIREBIRD_LOCK), security database, SYSDBA password and a free port other than
# 3050, bound to 127.0.0.1. It runs as a plain background process under the firebird user, ended
# by its process id.
#
# The tests find it in build/firebird-server/: "port" and "password" (root's alone); "folder"
# names the server's folder, "pid" its process, "log" holds what it printed.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/firebird-release.sh

state=$PWD/build/firebird-server
series=$(firebird_series)
# The series' own folder: configuration, messages, character sets and plugins.
system_files=$(dpkg -L libfbclient2 2>/dev/null | sed -n 's|/firebird\.msg$||p' | head -n 1 || true)
# Where both series of Debian 13 are packaged, /usr/sbin and /usr/bin hold wrappers that set
# FIREBIRD to the series' folder: the programs themselves are run, with this server's folder.
if [ -d "/usr/lib/firebird/$series/bin" ]; then
    server=/usr/lib/firebird/$series/bin/firebird
    isql=/usr/lib/firebird/$series/bin/isql-fb
else
    server=/usr/sbin/firebird
    isql=/usr/bin/isql-fb
fi

running() {
    [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null
}

listening_on() {
    ss -ltnH "sport = :$1" | grep -q .
}

# The server's folder: the package's configuration files with a port, an address and a
# security database of its own.
make_server_folder() {
    local folder=$1 port=$2 password=$3
    [ -n "$system_files" ] || { echo "firebird-server: libfbclient2 is not installed (bash tools/deps.sh --test)" >&2; return 1; }
    mkdir -p "$folder/lock"
    local conf
    for conf in "$system_files"/*.conf; do
        [ "$(basename "$conf")" = databases.conf ] || cp "$conf" "$folder/"
    done
    # The first setting of a name is the one that counts: the package's own (Firebird 4's sets
    # the address and includes a file with the port) go.
    sed -i -E '/^\s*(SecurityDatabase|RemoteServicePort|RemoteBindAddress)\s*=/d;
               /^\s*include\s+service-port\.conf/d' "$folder/firebird.conf"
    ln -s "$system_files/firebird.msg" "$folder/firebird.msg"
    # Copies: Firebird 4 loads a plugin only from the path it asked for, not through a link.
    cp -r "$system_files/intl" "$system_files/plugins" "$folder/"
    cat >>"$folder/firebird.conf" <<EOF

# The tests' own server.
SecurityDatabase = $folder/security.fdb
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
EOF
    echo "security.db = $folder/security.fdb" >"$folder/databases.conf"
    # A new security database of Firebird 4 holds SYSDBA already, one of Firebird 3 does not.
    FIREBIRD=$folder FIREBIRD_LOCK=$folder/lock "$isql" -q >/dev/null <<EOF
create database '$folder/security.fdb' user SYSDBA;
create or alter user SYSDBA password '$password' using plugin Srp;
commit;
exit;
EOF
    chown -R firebird:firebird "$folder"
    chmod 700 "$folder"
}

# Waits until the server listens on its port; false when it ended first.
wait_for_listening() {
    local pid=$1 port=$2
    for _ in $(seq 100); do
        ss -ltnpH "sport = :$port" | grep -q "pid=$pid," && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

start() {
    if running; then
        echo "firebird already running on 127.0.0.1:$(cat "$state/port") (pid $(cat "$state/pid"))"
        return
    fi
    [ -x "$server" ] ||
        { echo "$server missing: apt-get install firebird$series-server" >&2; exit 1; }
    clean
    mkdir -p "$state"
    chmod 700 "$state"
    local password
    password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    # A port someone else takes between the check and the start makes the server end: the next
    # try takes another.
    for _ in $(seq 10); do
        local port=$((20000 + RANDOM % 12000))
        listening_on "$port" && continue
        local folder
        folder=$(mktemp -d /tmp/kelvara-test-firebird.XXXXXX)
        echo "$folder" >"$state/folder"
        make_server_folder "$folder" "$port" "$password"
        FIREBIRD=$folder FIREBIRD_LOCK=$folder/lock \
            setpriv --reuid=firebird --regid=firebird --init-groups "$server" >"$state/log" 2>&1 &
        echo $! >"$state/pid"
        if wait_for_listening "$(cat "$state/pid")" "$port"; then
            echo "$port" >"$state/port"
            (umask 077 && echo "$password" >"$state/password")
            echo "firebird listening on 127.0.0.1:$port (pid $(cat "$state/pid"))"
            return
        fi
        end_server
        rm -rf "$folder"
    done
    echo "firebird did not start; see $state/log" >&2
    exit 1
}

# Removes what a server that is no longer running left behind.
clean() {
    [ -f "$state/folder" ] && rm -rf "$(cat "$state/folder")"
    rm -rf "$state"
}

end_server() {
    running || return 0
    local pid
    pid=$(cat "$state/pid")
    # SIGINT ends it at once; after serving a client it may sit on SIGTERM indefinitely.
    kill -INT "$pid"
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
    fi
}

stop() {
    end_server
    clean
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
