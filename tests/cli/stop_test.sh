#!/usr/bin/env bash
# Ctrl-C (SIGINT) during a multi-file folder download stops it between
# items: exit 130, and nothing of the download is left on the local disk,
# while what the user put into the new folder meanwhile stays.
# A second Ctrl-C ends the client at once, after it removed its temporary
# files, also while the server answers slowly. The first Ctrl-C ends every
# command within 2 s, also while it signs in or opens its connections.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account stop

mkdir -p "$WORK/many"
for i in $(seq 400); do printf 'small file %d\n' "$i" >"$WORK/many/f$i.txt"; done
expect_rc 0 "put 400 files" cli put "$WORK/many" /many

stopped_get "Ctrl-C during a folder get on one connection" "$WORK/download" 3 -j 1 /many
stopped_get "Ctrl-C during a folder get on four connections" "$WORK/download" 12 -j 4 /many

# A file the user puts into the new folder while it downloads is theirs: the
# stop removes what the download fetched and leaves that file and its folder.
for jobs in 1 4; do
    what="Ctrl-C after a file of the user's came in (-j $jobs)"
    rm -rf "$WORK/mine"
    "$CIRROLA_BIN" -q --password-file "$PW_FILE" get -j "$jobs" /many "$WORK/mine" 2>"$WORK/get.err" &
    pid=$!
    n=$(wait_for_files "$WORK/mine" 3 "$pid")
    printf 'mine\n' >"$WORK/mine/mine.txt"
    kill -INT "$pid" 2>/dev/null
    wait "$pid"
    rc=$?
    ((n >= 3)) || fail "$what: the download ended or never started (files: $n, exit $rc)"
    [[ $rc -eq 130 ]] && pass "$what: exit 130" || fail "$what: exit $rc"
    left=$(cd "$WORK/mine" 2>/dev/null && find . -mindepth 1)
    [[ $left == ./mine.txt && $(cat "$WORK/mine/mine.txt") == mine ]] &&
        pass "$what: only the user's file is left" || fail "$what: left: $(head -c 300 <<<"$left")"
done

# A fetched file the user gave a second name meanwhile (a hard link, as a
# snapshot of links makes) keeps its content under that name: the stop
# unlinks the download's name without overwriting the file.
for jobs in 1 4; do
    what="Ctrl-C after a fetched file got a second name (-j $jobs)"
    rm -rf "$WORK/linked" "$WORK/second"
    "$CIRROLA_BIN" -q --password-file "$PW_FILE" get -j "$jobs" /many "$WORK/linked" 2>"$WORK/get.err" &
    pid=$!
    n=$(wait_for_files "$WORK/linked" 3 "$pid")
    first=$(find "$WORK/linked" -type f -name 'f*.txt' | head -1)
    ln "$first" "$WORK/second"
    kill -INT "$pid" 2>/dev/null
    wait "$pid"
    rc=$?
    ((n >= 3)) || fail "$what: the download ended or never started (files: $n, exit $rc)"
    [[ $rc -eq 130 ]] && pass "$what: exit 130" || fail "$what: exit $rc"
    cmp -s "$WORK/second" "$WORK/many/$(basename "$first")" && pass "$what: its content stays" ||
        fail "$what: the second name holds $(od -c "$WORK/second" | head -2)"
done

# A complete download afterwards still works and is whole.
expect_rc 0 "complete download" cli get /many "$WORK/full"
diff -r "$WORK/many" "$WORK/full" >/dev/null && pass "complete download is whole" ||
    fail "complete download differs"
# A second Ctrl-C, through a proxy that passes answers on at 100 kB/s.
head -c 4000000 /dev/urandom >"$WORK/slow.bin"
expect_rc 0 "put a 4 MB file" cli put "$WORK/slow.bin" /slow.bin
mkdir "$WORK/slowdir"
head -c 2000000 /dev/urandom >"$WORK/slowdir/a.bin"
head -c 2000000 /dev/urandom >"$WORK/slowdir/b.bin"
expect_rc 0 "put a folder of two 2 MB files" cli put "$WORK/slowdir" /slowdir
python3 "$(dirname "$0")/slow_proxy.py" "$WORK/proxy.port" "${CIRROLA_S3_ENDPOINT%:*}" \
    "${CIRROLA_S3_ENDPOINT##*:}" 100000 300 &
PROXY_PID=$!
for _ in $(seq 100); do [[ -s "$WORK/proxy.port" ]] && break; sleep 0.1; done
slow_endpoint=127.0.0.1:$(cat "$WORK/proxy.port")

# second_stop WHAT SOURCE: starts get -j 4 SOURCE into $WORK/dl, waits for a
# file to arrive and sends SIGINT; once the client says it is stopping, and
# while it still runs, a second SIGINT must end it at once. (A library that
# stops the transfers quickly may end it before: then that stop is checked.)
second_stop() {
    local what=$1 source=$2 pid rc start n i
    rm -rf "$WORK/dl" && mkdir "$WORK/dl"
    CIRROLA_S3_ENDPOINT=$slow_endpoint "$CIRROLA_BIN" -q --password-file "$PW_FILE" \
        get -j 4 "$source" "$WORK/dl/item" 2>"$WORK/second.err" &
    pid=$!
    n=$(wait_for_files "$WORK/dl" 1 "$pid")
    kill -INT "$pid" 2>/dev/null
    for i in $(seq 100); do
        grep -q "stopping" "$WORK/second.err" && break
        sleep 0.05
    done
    start=$SECONDS
    if kill -INT "$pid" 2>/dev/null; then
        wait "$pid"
        rc=$?
        ((SECONDS - start <= 3)) && pass "$what: ended at once" ||
            fail "$what: took $((SECONDS - start)) s to end"
        # Either it says so, or the first stop had just ended the command.
        grep -Eq "removing temporary files|$source: stopped" "$WORK/second.err" &&
            pass "$what: says so" || fail "$what: no message: $(cat "$WORK/second.err")"
    else
        wait "$pid"
        rc=$?
        echo "note: $what: the first Ctrl-C ended the client"
    fi
    ((n >= 1)) || fail "$what: the download ended or never started (exit $rc)"
    [[ $rc -eq 130 ]] && pass "$what: exit 130" || fail "$what: exit $rc"
    left=$(find "$WORK/dl" -mindepth 1 | head -3)
    [[ -z "$left" ]] && pass "$what: nothing left" || fail "$what: left behind: $left"
}
second_stop "second Ctrl-C during a file get" /slow.bin
second_stop "second Ctrl-C during a folder get" /slowdir
stop_pid "$PROXY_PID"

# The first Ctrl-C ends every command within 2 s, wherever it waits: on a
# silent account service, on a key object that drips, on a parallel get whose
# requests in flight drip, on a listing that drips. The signal goes once the client's request has arrived (a client that
# has not yet taken the signals over would ignore a background job's).
start_mute_service

# start_drip NAME PATTERN SKIP: a drip_proxy.py to the gateway; sets
# DRIP_ENDPOINT and DRIP_PID, counts in $WORK/NAME.count.
start_drip() {
    DRIP_COUNT_FILE="$WORK/$1.count" python3 "$(dirname "$0")/../fixtures/drip_proxy.py" \
        "${CIRROLA_S3_ENDPOINT%:*}" "${CIRROLA_S3_ENDPOINT##*:}" "$2" "$3" >"$WORK/$1.port" &
    DRIP_PID=$!
    for _ in $(seq 100); do [[ -s "$WORK/$1.port" ]] && break; sleep 0.1; done
    DRIP_ENDPOINT=127.0.0.1:$(head -1 "$WORK/$1.port")
}

# first_stop WHAT SIGNAL_FILE COUNT AUTH_URL ENDPOINT ARGS...: runs the client
# with ARGS, sends one SIGINT once SIGNAL_FILE reads COUNT or more, and checks
# that it exits 130 within 2 s.
first_stop() {
    local what=$1 signal_file=$2 count=$3 auth=$4 endpoint=$5 pid rc start ms
    shift 5
    CIRROLA_AUTH_URL=$auth CIRROLA_S3_ENDPOINT=$endpoint \
        "$CIRROLA_BIN" -q --password-file "$PW_FILE" "$@" >/dev/null 2>"$WORK/first.err" &
    pid=$!
    for _ in $(seq 600); do
        (($(cat "$signal_file" 2>/dev/null || echo 0) >= count)) && break
        sleep 0.05
    done
    kill -INT "$pid"
    start=$(date +%s%N)
    wait "$pid"
    rc=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    printf '%-34s exit %3d after %5d ms\n' "$what" "$rc" "$ms"
    [[ $rc -eq 130 && $ms -le 2000 ]] && pass "first Ctrl-C, $what: exit 130 within 2 s" ||
        fail "first Ctrl-C, $what: exit $rc after $ms ms: $(head -c 300 "$WORK/first.err")"
}

first_stop "silent account service" "$MUTE_ASKED" 1 "$MUTE_URL" "$CIRROLA_S3_ENDPOINT" ls /
stop_pid "$MUTE_PID"
start_drip key 'auth:key' 0
first_stop "dripping key object" "$WORK/key.count" 1 "$CIRROLA_AUTH_URL" "$DRIP_ENDPOINT" ls /
stop_pid "$DRIP_PID"
start_drip inflight '//many/f' 0
first_stop "parallel get, requests in flight" "$WORK/inflight.count" 2 "$CIRROLA_AUTH_URL" \
    "$DRIP_ENDPOINT" get -j 8 /many "$WORK/inflight"
stop_pid "$DRIP_PID"
[[ ! -e "$WORK/inflight" ]] && pass "parallel get stopped with requests in flight: nothing left" ||
    fail "parallel get stopped with requests in flight: left $(find "$WORK/inflight" | head -3)"
start_drip listing 'prefix=' 0
first_stop "ls, dripping listing" "$WORK/listing.count" 1 "$CIRROLA_AUTH_URL" "$DRIP_ENDPOINT" \
    ls -R /
stop_pid "$DRIP_PID"
finish
