#!/usr/bin/env bash
# The sandbox end to end, in a temporary folder on free ports: the gateway
# script refusing a folder of the user's, start refused or undone while
# another process holds the account service's port, start
# (twice, and refused with other ports), add-account, the client against it,
# set-password --with-key and alone, stop (no process left; by a relative folder),
# and the files still there after a restart.
. "$(dirname "$0")/lib.sh"
need_binary
if [[ -z "${CIRROLA_TEST_S3_ENDPOINT:-}" ]]; then
    echo "skipped: no test gateway (CIRROLA_TEST_S3_ENDPOINT), so Ceph may be missing" >&2
    exit $SKIP
fi
ROOT=$(cd "$TOOLS_DIR/.." && pwd)
SB=$ROOT/tools/sandbox.sh

# The ports in TAVIX_SANDBOX_S3_PORT and TAVIX_SANDBOX_AUTH_PORT when given
# (on a shared machine), else a gateway port whose next two ports (the
# monitor's) are free too, and a free port for the account service.
if [[ -n "${TAVIX_SANDBOX_S3_PORT:-}" && -n "${TAVIX_SANDBOX_AUTH_PORT:-}" ]]; then
    S3_PORT=$TAVIX_SANDBOX_S3_PORT AUTH_PORT=$TAVIX_SANDBOX_AUTH_PORT
else
    read -r S3_PORT AUTH_PORT < <(python3 - <<'PY'
import random, socket
def free(p):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p))
        return True
    except OSError:
        return False
    finally:
        s.close()
for _ in range(200):
    p = random.randrange(20000, 30000)
    if all(free(p + k) for k in range(4)):
        print(p, p + 3)
        break
PY
)
fi
[[ -n "${S3_PORT:-}" ]] || { echo "no free ports" >&2; exit 1; }
export TAVIX_SANDBOX_DIR=$WORK/sandbox TAVIX_SANDBOX_S3_PORT=$S3_PORT TAVIX_SANDBOX_AUTH_PORT=$AUTH_PORT
export CIRROLA_BIN
unset CIRROLA_S3_ENDPOINT CIRROLA_AUTH_URL CIRROLA_USER CIRROLA_PASSWORD

HOLDER=
stop_sandbox() {
    stop_pid "$HOLDER"
    "$SB" stop >/dev/null 2>&1
    cleanup
}
trap stop_sandbox EXIT

# hold_port MODE: another process takes the account service's port, answering
# HTTP there ("http") or only bound to it, refusing connections ("bound").
hold_port() {
    rm -f "$WORK/held"
    python3 - "$1" "$AUTH_PORT" "$WORK/held" 2>/dev/null <<'PY' &
import http.server, socket, sys, time
mode, port, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if mode == "http":
    server = http.server.HTTPServer(("127.0.0.1", port), http.server.BaseHTTPRequestHandler)
else:
    held = socket.socket()
    held.bind(("127.0.0.1", port))
open(ready, "w").close()
server.serve_forever() if mode == "http" else time.sleep(600)
PY
    HOLDER=$!
    for _ in $(seq 100); do
        [[ -e "$WORK/held" ]] && return 0
        sleep 0.1
    done
    fail "the port holder did not start"
}

# A start that fails leaves nothing running and no exports.
failed_start() {
    local what=$1 left
    left=$(pgrep -af -- "$TAVIX_SANDBOX_DIR/")
    [[ -z "$left" ]] && pass "$what: nothing left running" || fail "$what: left running: $left"
    [[ ! -e "$TAVIX_SANDBOX_DIR/env" ]] && pass "$what: no exports" || fail "$what: exports written"
}

# The gateway script starts and stops only in a new, empty or own folder: in
# a folder holding a user's files it refuses before booting anything, and
# removes, adds or closes nothing there.
mine=$WORK/user-folder
mkdir -p "$mine/log" "$mine/run" && chmod 755 "$mine"
printf 'mine\n' | tee "$mine/log/notes.txt" "$mine/run/data" "$mine/env" >/dev/null
tree_of() { find "$1" -printf '%P %m %s\n' | sort; }
tree_of "$mine" >"$WORK/mine.before"
while read -r cmd args; do
    # shellcheck disable=SC2086  # args: none or one option with its value
    expect_rc 1 "gateway.sh $cmd in a folder of the user's" \
        bash "$ROOT/tools/gateway.sh" "$cmd" "$mine" $args
    expect_stderr "holds files this script did not make" "gateway.sh $cmd says why"
    tree_of "$mine" | cmp -s - "$WORK/mine.before" &&
        pass "gateway.sh $cmd leaves the folder as it was" ||
        fail "gateway.sh $cmd changed the folder: $(tree_of "$mine" | paste -sd' ')"
    [[ -e "$mine/ceph.conf" ]] && bash "$ROOT/tools/gateway.sh" stop "$mine" >/dev/null 2>&1
done <<CASES
start --port $S3_PORT
stop
CASES

# The port looks free but the stand-in cannot bind it: the gateway that start
# booted is stopped again. (This case comes first: a socket that does not
# listen cannot take a port that recently closed connections still hold.)
hold_port bound
expect_rc 1 "start when the stand-in cannot bind" "$SB" start
expect_stderr "did not start" "start says the stand-in did not start"
failed_start "stand-in failed"
stop_pid "$HOLDER"
# Another server answers on the port: start refuses before booting anything.
hold_port http
expect_rc 1 "start while another server answers on the port" "$SB" start
expect_stderr "port $AUTH_PORT is in use" "start names the busy port"
failed_start "port in use"
stop_pid "$HOLDER"
HOLDER=

expect_rc 0 "start" "$SB" start
expect_rc 0 "second start" "$SB" start
grep -q "already running" "$WORK/stdout" && pass "second start says so" || fail "second start: $(cat "$WORK/stdout")"
expect_rc 0 "status" "$SB" status
# The gateway's test user has a key pair drawn at its first start, not one
# built into the script: the sandbox's differs from the test gateway's, and
# only its owner reads it.
gwenv=$TAVIX_SANDBOX_DIR/gateway/env
sandbox_key() { (. "$gwenv" && echo "$CIRROLA_TEST_ACCESS_KEY:$CIRROLA_TEST_SECRET_KEY"); }
FIRST_KEY=$(sandbox_key)
[[ -n "$FIRST_KEY" && "$FIRST_KEY" != ":" &&
    "$FIRST_KEY" != "$CIRROLA_TEST_ACCESS_KEY:$CIRROLA_TEST_SECRET_KEY" ]] &&
    pass "the sandbox gateway has a key pair of its own" || fail "the sandbox gateway's key pair: $FIRST_KEY"
[[ $(stat -c %a "$gwenv") == 600 ]] && pass "the gateway's exports are mode 600" ||
    fail "the gateway's exports are mode $(stat -c %a "$gwenv")"
# Other ports than those it runs on: refused, the exports left as they were.
cp "$TAVIX_SANDBOX_DIR/env" "$WORK/env.before"
for other in "TAVIX_SANDBOX_AUTH_PORT=$((AUTH_PORT + 1))" "TAVIX_SANDBOX_S3_PORT=$((S3_PORT + 10))"; do
    expect_rc 1 "start with $other" env "$other" "$SB" start
    expect_stderr "running on other ports" "start with $other says why"
    cmp -s "$WORK/env.before" "$TAVIX_SANDBOX_DIR/env" && pass "start with $other keeps the exports" ||
        fail "start with $other rewrote the exports: $(cat "$TAVIX_SANDBOX_DIR/env")"
    # env and status speak of the sandbox as it runs.
    [[ $(env "$other" "$SB" env) == "$(cat "$WORK/env.before")" ]] &&
        pass "env with $other gives the running ports" || fail "env with $other: $(env "$other" "$SB" env)"
    expect_rc 0 "status with $other" env "$other" "$SB" status
    grep -q "127.0.0.1:$S3_PORT " "$WORK/stdout" && grep -q "127.0.0.1:$AUTH_PORT " "$WORK/stdout" &&
        pass "status with $other gives the running ports" || fail "status with $other: $(cat "$WORK/stdout")"
done

EMAIL=sandbox.user@example.test
PW="sandbox pä ss"
expect_rc 0 "add-account" env SANDBOX_PASSWORD="$PW" "$SB" add-account "$EMAIL"
expect_rc 1 "add-account twice" env SANDBOX_PASSWORD="$PW" "$SB" add-account "$EMAIL"
[[ $(stat -c %a "$TAVIX_SANDBOX_DIR/accounts.json") == 600 ]] && pass "account file mode 600" ||
    fail "account file mode $(stat -c %a "$TAVIX_SANDBOX_DIR/accounts.json")"
grep -qF "$PW" "$TAVIX_SANDBOX_DIR/accounts.json" && fail "the password is stored in clear"

eval "$("$SB" env)"
head -c 100000 /dev/urandom >"$WORK/file.bin"
expect_rc 0 "put into the sandbox" env CIRROLA_PASSWORD="$PW" "$CIRROLA_BIN" -q -u "$EMAIL" put "$WORK/file.bin" /kept.bin

expect_rc 0 "set-password --with-key" env SANDBOX_OLD_PASSWORD="$PW" SANDBOX_PASSWORD="new $PW" \
    "$SB" set-password --with-key "$EMAIL"
expect_rc 1 "old password refused" env CIRROLA_PASSWORD="$PW" "$CIRROLA_BIN" -q -u "$EMAIL" ls /
expect_rc 1 "set-password --with-key with a wrong current password" \
    env SANDBOX_OLD_PASSWORD="wrong" SANDBOX_PASSWORD="third" "$SB" set-password --with-key "$EMAIL"
# set-password alone takes only a password that opens the key object: any
# other would leave the account with no password that signs in.
expect_rc 1 "set-password of a password the key object does not take" \
    env SANDBOX_PASSWORD="third" "$SB" set-password "$EMAIL"
expect_stderr "does not open" "set-password says why it refused"
expect_rc 0 "the account service keeps the password" env CIRROLA_PASSWORD="new $PW" \
    "$CIRROLA_BIN" -q -u "$EMAIL" ls /
# The key object first, then the account service: both take the new password.
(umask 077 && printf '%s\n' "$PW" >"$WORK/back")
expect_rc 0 "passwd of the key object" env CIRROLA_PASSWORD="new $PW" \
    "$CIRROLA_BIN" -q -u "$EMAIL" passwd --new-password-file "$WORK/back"
expect_rc 0 "set-password after passwd" env SANDBOX_PASSWORD="$PW" "$SB" set-password "$EMAIL"
expect_rc 0 "the new password signs in" env CIRROLA_PASSWORD="$PW" "$CIRROLA_BIN" -q -u "$EMAIL" ls /
# --with-key whose account service refuses the change after the key object
# took it (its lock cannot be taken) says so and how to finish.
lock=$TAVIX_SANDBOX_DIR/accounts.json.lock
mv "$lock" "$lock.kept" && mkdir "$lock"
expect_rc 1 "set-password --with-key whose account service fails" \
    env SANDBOX_OLD_PASSWORD="$PW" SANDBOX_PASSWORD="four $PW" "$SB" set-password --with-key "$EMAIL"
expect_stderr "takes the new password now" "set-password --with-key says the key object changed"
rmdir "$lock" && mv "$lock.kept" "$lock"
expect_rc 0 "set-password finishes it" env SANDBOX_PASSWORD="four $PW" "$SB" set-password "$EMAIL"
PW="four $PW"

pidfile=$TAVIX_SANDBOX_DIR/account_service.pid
standin=$(cat "$pidfile")
gwpids=$(cat "$TAVIX_SANDBOX_DIR"/gateway/run/*.pid 2>/dev/null)
# A relative folder is taken from the current folder: elsewhere it names no
# sandbox, in the right one it names this one.
mkdir "$WORK/elsewhere"
expect_rc 0 "stop by a relative folder elsewhere" env -C "$WORK/elsewhere" TAVIX_SANDBOX_DIR=sandbox "$SB" stop
grep -q "not running" "$WORK/stdout" && pass "stop elsewhere says not running" ||
    fail "stop elsewhere: $(cat "$WORK/stdout")"
expect_rc 0 "still running" "$SB" status
expect_rc 0 "stop by a relative folder" env -C "$WORK" TAVIX_SANDBOX_DIR=sandbox "$SB" stop
# A process that has ended but is not yet reaped (a zombie) counts as ended.
running() {
    local st
    st=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n "$st" && "$st" != Z ]]
}
left=0
for p in $standin $gwpids; do
    running "$p" && { fail "process $p still runs after stop"; left=1; }
done
((left)) || pass "no process of the sandbox left"
expect_rc 3 "status after stop" "$SB" status
expect_rc 0 "stop again" "$SB" stop
grep -q "not running" "$WORK/stdout" && pass "stop again says not running" ||
    fail "stop again: $(cat "$WORK/stdout")"

expect_rc 0 "start after stop" "$SB" start
expect_rc 0 "file survives the restart" env CIRROLA_PASSWORD="$PW" "$CIRROLA_BIN" -q -u "$EMAIL" \
    get /kept.bin "$WORK/back.bin"
cmp -s "$WORK/file.bin" "$WORK/back.bin" && pass "same bytes after the restart" || fail "bytes differ"
[[ $(sandbox_key) == "$FIRST_KEY" ]] && pass "the gateway keeps its key pair across the restart" ||
    fail "the gateway's key pair changed with the restart"
expect_rc 0 "final stop" "$SB" stop
finish
