#!/usr/bin/env bash
# Ctrl-C (SIGINT) during a multi-file folder download stops it between
# items: exit 130, and nothing of the download is left on the local disk.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account stop

mkdir -p "$WORK/many"
for i in $(seq 400); do printf 'small file %d\n' "$i" >"$WORK/many/f$i.txt"; done
expect_rc 0 "put 400 files" cli put "$WORK/many" /many

target=$WORK/download
"$CIRROLA_BIN" -q --password-file "$PW_FILE" get /many "$target" 2>"$WORK/get.err" &
pid=$!
n=$(wait_for_files "$target" 3 "$pid")
kill -INT "$pid" 2>/dev/null
wait "$pid"
rc=$?
if ((n < 3)); then
    fail "the download ended or never started before the signal (files seen: $n, exit $rc)"
else
    [[ $rc -eq 130 ]] && pass "stopped download exits 130" || fail "stopped download: exit $rc"
    grep -q "stopped" "$WORK/get.err" && pass "stop message" || fail "no stop message: $(cat "$WORK/get.err")"
    [[ ! -e "$target" ]] && pass "no partial local result" ||
        fail "left behind: $(find "$target" | head -5)"
fi

# A complete download afterwards still works and is whole.
expect_rc 0 "complete download" cli get /many "$WORK/full"
diff -r "$WORK/many" "$WORK/full" >/dev/null && pass "complete download is whole" ||
    fail "complete download differs"
finish
