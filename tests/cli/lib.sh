# Shared set-up of the end-to-end tests of the command-line client.
# Sourced by the test scripts with: CIRROLA_BIN TOOLS_DIR set by ctest.
# shellcheck shell=bash

set -u
set -o pipefail

# shellcheck source=tests/fixtures/processes.sh
. "$(dirname "${BASH_SOURCE[0]}")/../fixtures/processes.sh"

SKIP=77
FAILURES=0
STANDIN_PID=
WORK=

fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}

pass() {
    echo "ok: $*"
}

# expect_rc WANT DESCRIPTION COMMAND...: runs the command, checks its exit code;
# its stderr is kept in $WORK/stderr.
expect_rc() {
    local want=$1 what=$2 rc
    shift 2
    "$@" >"$WORK/stdout" 2>"$WORK/stderr"
    rc=$?
    if [[ "$rc" == "$want" ]]; then
        pass "$what (exit $rc)"
    else
        fail "$what: exit $rc, wanted $want; stderr: $(head -c 600 "$WORK/stderr")"
    fi
}

# expect_stderr TEXT DESCRIPTION: the last command's stderr holds TEXT.
expect_stderr() {
    if grep -qF -- "$1" "$WORK/stderr"; then
        pass "$2"
    else
        fail "$2: stderr lacks '$1': $(head -c 600 "$WORK/stderr")"
    fi
}

cleanup() {
    stop_pid "$STANDIN_PID"
    [[ -n "$WORK" && -d "$WORK" ]] && rm -rf "$WORK"
}

finish() {
    if ((FAILURES > 0)); then
        echo "$FAILURES check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
    exit 0
}

need_binary() {
    [[ -n "${CIRROLA_BIN:-}" && -x "$CIRROLA_BIN" ]] || { echo "no cirrola binary" >&2; exit 1; }
    [[ -n "${TOOLS_DIR:-}" && -f "$TOOLS_DIR/account_service.py" ]] || {
        echo "no tools folder" >&2
        exit 1
    }
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/cirrola-cli-test.XXXXXX") || exit 1
    chmod 700 "$WORK"
    trap cleanup EXIT
}

# Starts the account service stand-in on a free port with an empty account
# file, signs up one account on a fresh bucket of the test gateway, and makes
# its key object with `cirrola init`. Sets BUCKET, PW_FILE, CIRROLA_USER,
# CIRROLA_AUTH_URL, CIRROLA_S3_ENDPOINT. Exits 77 without the gateway.
setup_account() {
    local name=$1
    if [[ -z "${CIRROLA_TEST_S3_ENDPOINT:-}" || -z "${CIRROLA_TEST_ACCESS_KEY:-}" ||
        -z "${CIRROLA_TEST_SECRET_KEY:-}" ]]; then
        echo "skipped: CIRROLA_TEST_S3_ENDPOINT and the test key pair are not set" >&2
        exit $SKIP
    fi
    export CIRROLA_S3_ENDPOINT=$CIRROLA_TEST_S3_ENDPOINT
    BUCKET="cli-${name}-$$-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
    python3 "$TOOLS_DIR/s3v2.py" create "$BUCKET" || { echo "cannot create bucket" >&2; exit 1; }

    # A password with blanks, a non-ASCII letter and form-encoding characters.
    PASSWORD="pass wört&=%+$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
    PW_FILE=$WORK/password
    (umask 077 && printf '%s\n' "$PASSWORD" >"$PW_FILE")

    export CIRROLA_USER="user.$name+$$@example.test"
    local accounts=$WORK/accounts.json port_file=$WORK/port
    printf '%s\n%s\n' "$PASSWORD" "$CIRROLA_TEST_SECRET_KEY" |
        python3 "$TOOLS_DIR/account_service.py" add --accounts "$accounts" \
            --email "$CIRROLA_USER" --access "$CIRROLA_TEST_ACCESS_KEY" --bucket "$BUCKET" ||
        { echo "cannot add the account" >&2; exit 1; }
    python3 "$TOOLS_DIR/account_service.py" serve --accounts "$accounts" --port 0 \
        --port-file "$port_file" 2>"$WORK/standin.log" &
    STANDIN_PID=$!
    local i
    for i in $(seq 100); do
        [[ -s "$port_file" ]] && break
        sleep 0.1
    done
    [[ -s "$port_file" ]] || { echo "the stand-in did not start" >&2; exit 1; }
    export CIRROLA_AUTH_URL="http://127.0.0.1:$(cat "$port_file")/tools/authentify.htm"
    ACCOUNTS=$accounts

    CIRROLA_SECRET_KEY=$CIRROLA_TEST_SECRET_KEY "$CIRROLA_BIN" init \
        --access-key "$CIRROLA_TEST_ACCESS_KEY" --bucket "$BUCKET" --password-file "$PW_FILE" \
        >"$WORK/init.out" 2>&1 || { echo "cirrola init failed: $(cat "$WORK/init.out")" >&2; exit 1; }
}

# wait_for_files DIR COUNT PID: waits (up to 30 s) until DIR holds COUNT
# files or the process PID ended; prints the number of files seen.
wait_for_files() {
    local dir=$1 want=$2 pid=$3 n=0 i
    for i in $(seq 3000); do
        n=$(find "$dir" -type f 2>/dev/null | wc -l)
        ((n >= want)) && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
    done
    echo "$n"
}

# stopped_get WHAT TARGET MIN ARGS...: runs get ARGS... TARGET in the
# background, sends SIGINT once TARGET holds MIN files, and checks that the
# client exits 130, says it stopped and leaves nothing at TARGET.
stopped_get() {
    local what=$1 target=$2 min=$3 pid rc n
    shift 3
    "$CIRROLA_BIN" -q --password-file "$PW_FILE" get "$@" "$target" 2>"$WORK/get.err" &
    pid=$!
    n=$(wait_for_files "$target" "$min" "$pid")
    kill -INT "$pid" 2>/dev/null
    wait "$pid"
    rc=$?
    if ((n < min)); then
        fail "$what: the download ended or never started before the signal (files: $n, exit $rc)"
        return
    fi
    [[ $rc -eq 130 ]] && pass "$what: exit 130" || fail "$what: exit $rc"
    grep -q "stopped" "$WORK/get.err" && pass "$what: stop message" ||
        fail "$what: no stop message: $(cat "$WORK/get.err")"
    [[ ! -e "$target" ]] && pass "$what: nothing left" ||
        fail "$what: left behind: $(find "$target" | head -5)"
}

# cli ARGS...: the client, signed in with the password file, no progress bar.
cli() {
    "$CIRROLA_BIN" -q --password-file "$PW_FILE" "$@"
}

# start_mute_service: a service that takes one request and never answers
# (tests/fixtures/mute_service.py). Sets MUTE_URL, MUTE_PID and MUTE_ASKED,
# the file that reads 1 once the request came.
start_mute_service() {
    MUTE_ASKED=$WORK/mute.asked
    rm -f "$WORK/mute.port" "$MUTE_ASKED"
    python3 "$(dirname "${BASH_SOURCE[0]}")/../fixtures/mute_service.py" "$WORK/mute.port" \
        "$MUTE_ASKED" &
    MUTE_PID=$!
    for _ in $(seq 100); do [[ -s "$WORK/mute.port" ]] && break; sleep 0.1; done
    MUTE_URL="http://127.0.0.1:$(cat "$WORK/mute.port")/tools/authentify.htm"
}
