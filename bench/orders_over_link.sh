#!/bin/bash
# The work-order step as the operator waits for it, over a link far from the ERP server:
# `kelvara import orders` as a process into a fresh packing file, against the order query alone
# fetched by isql-fb over the same link, through bench_delay_relay at 0, 2 and 20 ms round trip.
# Rounds alternate which side runs first; the figures are medians of the rounds.
#
#   bash bench/orders_over_link.sh [BUILD_DIR [LINES [CUSTOMERS [ROUNDS]]]]
#   defaults: build, 10000 order lines, 300 customers, 5 rounds; the exit status tells whether
#   the goal holds (from 10000 lines on, where it is set). Run as root: the ERP server is
#   one of the benchmark's own (its own configuration folder, port, security database and lock
#   folder, run as the firebird user), stopped at the end.
set -euo pipefail
[ -x /usr/bin/time ] || { echo "orders_over_link: /usr/bin/time is missing (bash tools/deps.sh --test)" >&2; exit 1; }

build=$(realpath "${1:-build}")
lines=${2:-10000}
customers=${3:-300}
rounds=${4:-5}
kelvara=$build/app/kelvara
relay=$build/bench/bench_delay_relay
schema=$(dirname "$0")/../db
port=${KELVARA_BENCH_PORT:-3179}
work=$(mktemp -d /tmp/kelvara-link.XXXXXX)
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The server of our own, as design notes describe it, of the generation installed: Debian 13's
# /usr/sbin/firebird runs the newest of /usr/lib/firebird/*, Debian 12 has only 3.0.
# Debian 13's wrappers would point FIREBIRD at the system's folder: its server and the isql-fb
# that sets up the security database run directly, and the engine's plugins (which must not be
# links) and character sets are copied beside the configuration.
version=3.0
server=/usr/sbin/firebird
setupIsql=isql-fb
for v in 4.0 3.0; do
    if [ -x "/usr/lib/firebird/$v/bin/firebird" ]; then
        version=$v
        server=/usr/lib/firebird/$v/bin/firebird
        setupIsql=/usr/lib/firebird/$v/bin/isql-fb
        break
    fi
done
conf=$work/conf
mkdir -p "$conf" "$work/lock" "$work/db"
cp /etc/firebird/$version/plugins.conf /etc/firebird/$version/fbintl.conf "$conf/"
# The first setting of a name wins: Debian 13's file sets the port, address and security database.
grep -vE '^ *(include +service-port.conf|RemoteServicePort|RemoteBindAddress|SecurityDatabase)\b' \
    /etc/firebird/$version/firebird.conf >"$conf/firebird.conf"
ln -s /usr/lib/x86_64-linux-gnu/firebird/$version/firebird.msg "$conf/firebird.msg"
if [ "$server" != /usr/sbin/firebird ]; then
    cp -r /usr/lib/x86_64-linux-gnu/firebird/$version/plugins \
        /usr/lib/x86_64-linux-gnu/firebird/$version/intl "$conf/"
fi
echo "security.db = $conf/security.fdb" >"$conf/databases.conf"
printf 'SecurityDatabase = %s\nRemoteServicePort = %s\nRemoteBindAddress = 127.0.0.1\n' \
    "$conf/security.fdb" "$port" >>"$conf/firebird.conf"
export FIREBIRD=$conf FIREBIRD_LOCK=$work/lock
echo "create database '$conf/security.fdb' user SYSDBA;" | "$setupIsql" -q
# A new Firebird 4 security database already holds SYSDBA, a Firebird 3 one does not.
echo "create or alter user SYSDBA password '$password' using plugin Srp; commit;" |
    "$setupIsql" -q -user SYSDBA "$conf/security.fdb"
# The server's files are its own; the work folder stays root's (the program trusts no folder on
# its way that another user could change), open for the server to pass.
chown -R firebird:firebird "$conf" "$work/lock" "$work/db"
chmod 755 "$work"
runuser -u firebird -- "$server" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    ss -ltn | grep -q "127.0.0.1:$port " && break
    sleep 0.1
done

erp=$work/db/erp.fdb
{
    echo "create database 'localhost/$port:$erp' user SYSDBA password '$password';"
    cat "$schema/erp/schema/erp-tables.sql"
    cat <<EOF
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 0;
BEGIN
  WHILE (i < $lines) DO BEGIN
    INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
        VALUES ('B' || MOD(:i, $customers), LPAD(:i + 1, 6, '0'), 35, 2,
                                  MOD(:i, 3));
    i = i + 1;
  END
  i = 0;
  WHILE (i < $customers) DO BEGIN
    INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C' || :i, :i + 1, 'shop ' || :i);
    INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
        VALUES ('B' || :i, 'C' || :i, '2024-05-01', 'C02');
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
CREATE INDEX CUSTOMER_ID ON CUSTOMER (CUST_ID);
COMMIT;
EOF
} >"$work/erp.sql"
isql-fb -q -i "$work/erp.sql" >/dev/null

# The import's own order query (import/ErpQueries.h), its pieces joined, with the date in place.
sed -n '/kOrderQuery = /,/);$/p' "$schema/../import/ErpQueries.h" | grep -o '"[^"]*"' | tr -d '"\n' |
    sed "s|?|'2024/05/01'|; s|\$|;|" >"$work/orders.sql"

# The program folder, and a packing file laid out once and copied fresh for every run.
folder=$work/folder
mkdir -p "$folder"
printf 'Provider=SQLite;Data Source=packing.db\n' >"$folder/dblink.udl"
printf '[Interbase]\nVendorLib=libfbclient.so.2\n' >"$folder/dbxdrivers.ini"
sqlite3 "$work/fresh.db" <"$schema/packing/schema/packing.sql"
unset FIREBIRD FIREBIRD_LOCK  # the clients go through the server

# Runs a command, printing its wall seconds and peak RSS in KiB.
timed() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
        { cat "$work/stderr" >&2; exit 1; }
    cat "$work/time"
}
kelvaraRun() {
    printf '[Tundrel]\nDriverName=Interbase\nDatabase=localhost/%s:%s\nUser_Name=SYSDBA\nPassword=%s\nServerCharSet=\nSQLDialect=3\n' \
        "$1" "$erp" "$password" >"$folder/dbxconnections.ini"
    chmod 600 "$folder/dbxconnections.ini"
    cp "$work/fresh.db" "$folder/packing.db"
    QT_QPA_PLATFORM=offscreen timed "$kelvara" --folder "$folder" import orders --date 2024/05/01
}
isqlRun() {
    timed isql-fb -q -user SYSDBA -password "$password" -i "$work/orders.sql" \
        "localhost/$1:$erp"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

startup=$(QT_QPA_PLATFORM=offscreen /usr/bin/time -f '%M' "$kelvara" --help 2>&1 >/dev/null | tail -n 1)
echo "$lines order lines over $customers customers, $rounds rounds, Firebird $version server; kelvara's start-up RSS ${startup} KiB"
held=true
for roundTrip in 0 2 20; do
    linkPort=$port
    if [ "$roundTrip" -gt 0 ]; then
        linkPort=$((port + roundTrip + 100))
        "$relay" "$linkPort" "$port" $((roundTrip / 2)) &
        pids+=($!)
        sleep 0.2
    fi
    kelvaraRun "$linkPort" >/dev/null  # warm-up of both sides
    isqlRun "$linkPort" >/dev/null
    : >"$work/k"
    : >"$work/q"
    : >"$work/r"
    for round in $(seq "$rounds"); do
        if [ $((round % 2)) -eq 1 ]; then
            k=$(kelvaraRun "$linkPort")
            q=$(isqlRun "$linkPort")
        else
            q=$(isqlRun "$linkPort")
            k=$(kelvaraRun "$linkPort")
        fi
        echo "$k" >>"$work/k"
        echo "$q" >>"$work/q"
        awk -v k="${k% *}" -v q="${q% *}" 'BEGIN { print k / q }' >>"$work/r"
    done
    rows=$(sqlite3 "$folder/packing.db" 'select count(*) from [order]')
    kWall=$(cut -d' ' -f1 "$work/k" | median)
    qWall=$(cut -d' ' -f1 "$work/q" | median)
    ratio=$(median <"$work/r")
    rss=$(cut -d' ' -f2 "$work/k" | median)
    goal=""
    if [ "$roundTrip" -eq 20 ] && [ "$lines" -lt 10000 ]; then
        goal="   the goal of 1.3 x is set at 10000 order lines"
    elif [ "$roundTrip" -eq 20 ]; then
        if awk -v r="$ratio" 'BEGIN { exit !(r <= 1.3) }'; then
            goal="   goal <= 1.3: holds"
        else
            goal="   goal <= 1.3: FAILS"
            held=false
        fi
    fi
    printf '%2s ms round trip: kelvara %6.3f s (%s rows, RSS %s KiB over start-up), isql-fb %6.3f s, kelvara/isql-fb median %.2f%s\n' \
        "$roundTrip" "$kWall" "$rows" $((rss - startup)) "$qWall" "$ratio" "$goal"
done
$held
