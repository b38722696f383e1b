#!/usr/bin/env bash
# The local sandbox: the whole storage system on one machine, on loopback only.
#
#   tools/sandbox.sh start                    install what is missing, boot the S3 gateway
#                                             (data kept on disk) and the account service
#                                             stand-in
#   tools/sandbox.sh stop                     end every process the sandbox started
#   tools/sandbox.sh status                   show what runs
#   tools/sandbox.sh add-account EMAIL        new account: gateway user, bucket, key object,
#                                             entry in the account service
#   tools/sandbox.sh set-password [--with-key] EMAIL
#                                             change the account service's password to one
#                                             that opens the key object (with --with-key
#                                             change the key object's password as well)
#   tools/sandbox.sh env                      print the exports that point the client and
#                                             the program at the sandbox
#   tools/sandbox.sh dir                      print the sandbox folder
#
# Passwords are asked twice on the terminal without echo; scripts give them in
# SANDBOX_PASSWORD (the new password) and SANDBOX_OLD_PASSWORD (the current
# one, for set-password --with-key). They never go on a command line.
#
# Settings (environment):
#   TAVIX_SANDBOX_DIR        state folder (default /var/lib/tavix-sandbox for root,
#                            else ~/.local/share/tavix-sandbox)
#   TAVIX_SANDBOX_S3_PORT    gateway port (default 7480; the gateway's monitor takes
#                            the next two ports)
#   TAVIX_SANDBOX_AUTH_PORT  account service port (default 7479)
#   CIRROLA_BIN              the command-line client (default build/bin/cirrola in the
#                            source tree, else cirrola on the PATH)

set -u
set -o pipefail

# The sandbox's own folder: tools/ in the source tree, the package's share
# folder when installed (tavix-sandbox is a link to this script). The other
# scripts are found beside it.
HERE=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd -P)
if [[ -f "$HERE/../CMakeLists.txt" ]]; then
    PROG=tools/sandbox.sh
    BUILT_CLIENT=$HERE/../build/bin/cirrola
else
    PROG=tavix-sandbox
    BUILT_CLIENT=$(command -v cirrola || echo cirrola)
fi
if [[ -n "${TAVIX_SANDBOX_DIR:-}" ]]; then
    DIR=$TAVIX_SANDBOX_DIR
elif [[ $(id -u) -eq 0 ]]; then
    DIR=/var/lib/tavix-sandbox
else
    DIR=${XDG_DATA_HOME:-$HOME/.local/share}/tavix-sandbox
fi
# Absolute, so that the recorded paths and every command name the same folder
# whatever the current folder.
DIR=$(realpath -m -- "$DIR")
S3_PORT=${TAVIX_SANDBOX_S3_PORT:-7480}
AUTH_PORT=${TAVIX_SANDBOX_AUTH_PORT:-7479}
GW=$DIR/gateway
ACCOUNTS=$DIR/accounts.json
PIDFILE=$DIR/account_service.pid
PORTFILE=$DIR/account_service.port
LOG=$DIR/account_service.log
STANDIN=$HERE/account_service.py
BUCKET_TOOL=$HERE/s3v2.py
CIRROLA=${CIRROLA_BIN:-$BUILT_CLIENT}
S3_ENDPOINT=127.0.0.1:$S3_PORT
AUTH_URL=http://127.0.0.1:$AUTH_PORT/tools/authentify.htm

die() {
    echo "sandbox: $*" >&2
    exit 1
}

say() {
    echo "sandbox: $*"
}

usage() {
    sed -n '4,17p' "${BASH_SOURCE[0]}" | sed "s/^# \{0,1\}//; s|tools/sandbox.sh|$PROG|" >&2
    exit 2
}

valid_port() {
    [[ "$1" =~ ^[0-9]+$ ]] && (($1 >= 1024 && $1 <= 65533))
}

valid_port "$S3_PORT" || die "bad TAVIX_SANDBOX_S3_PORT '$S3_PORT'"
valid_port "$AUTH_PORT" || die "bad TAVIX_SANDBOX_AUTH_PORT '$AUTH_PORT'"
if ((AUTH_PORT >= S3_PORT && AUTH_PORT <= S3_PORT + 2)); then
    die "the account service port $AUTH_PORT clashes with the gateway ($S3_PORT) or its monitor ($((S3_PORT + 1)), $((S3_PORT + 2)))"
fi

# ------------------------------------------------------------------ helpers

# The pid of the stand-in when the recorded process is still ours.
standin_pid() {
    [[ -f "$PIDFILE" ]] || return 1
    local pid
    pid=$(tr -dc '0-9' <"$PIDFILE")
    [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null |
        grep -qF "account_service.py serve --accounts $ACCOUNTS" || return 1
    echo "$pid"
}

# The port the running stand-in PID was started on.
standin_port() {
    tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | sed -n '/^--port$/{n;p;q}'
}

# True while PID runs (a process that ended but is not yet reaped does not).
alive() {
    local st
    st=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) && [[ -n "$st" && "$st" != Z ]]
}

# True when something already listens on 127.0.0.1:$1.
port_busy() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

gateway_running() {
    [[ -f "$GW/env" ]] && bash "$HERE/gateway.sh" status "$GW" 2>/dev/null |
        grep -q '^rgw running'
}

# True when any daemon of the gateway runs, answering or not.
gateway_daemons_running() {
    [[ -d "$GW" && $(bash "$HERE/gateway.sh" status "$GW" 2>/dev/null) == *" running"* ]]
}

# The port of the running gateway, from the exports it wrote when it started.
gateway_port() {
    sed -n 's/^export CIRROLA_TEST_S3_ENDPOINT=127\.0\.0\.1://p' "$GW/env" 2>/dev/null
}

# While the sandbox runs, the commands that speak to it or of it take the
# ports it runs on, whatever the environment says now (start refuses others).
use_running_ports() {
    local port pid
    if gateway_running && port=$(gateway_port) && valid_port "$port"; then
        S3_PORT=$port
    fi
    if pid=$(standin_pid) && port=$(standin_port "$pid") && valid_port "$port"; then
        AUTH_PORT=$port
    fi
    S3_ENDPOINT=127.0.0.1:$S3_PORT
    AUTH_URL=http://127.0.0.1:$AUTH_PORT/tools/authentify.htm
}

install_missing() {
    # shellcheck source=tools/packages.sh
    . "$HERE/packages.sh"
    local need=(python3 "${SANDBOX_PACKAGES[@]}" "${GATEWAY_PACKAGES[@]}")
    local missing=() p
    for p in "${need[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    ((${#missing[@]} == 0)) && return 0
    [[ $(id -u) -eq 0 ]] || die "missing packages: ${missing[*]} (install them as root)"
    for _ in 1 2 3; do
        install_packages "${missing[@]}" && return 0
        sleep 5
    done
    die "installing ${missing[*]} failed"
}

need_client() {
    [[ -x "$CIRROLA" ]] ||
        die "no client at $CIRROLA: build the project (or install the cirrola package) or set CIRROLA_BIN"
}

need_running() {
    gateway_running || die "the sandbox is not running ($PROG start)"
    standin_pid >/dev/null ||
        die "the account service stand-in is not running ($PROG start)"
}

valid_email() {
    [[ "$1" =~ ^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z0-9-]+$ ]] && ((${#1} <= 254))
}

# ask_password PROMPT VAR: asks twice on the terminal, stores in VAR.
ask_password() {
    local prompt=$1 var=$2 first second
    [[ -r /dev/tty ]] || die "no terminal: give the password in SANDBOX_PASSWORD"
    IFS= read -rs -p "$prompt: " first </dev/tty || die "no password"
    echo >/dev/tty
    IFS= read -rs -p "Repeat $prompt: " second </dev/tty || die "no password"
    echo >/dev/tty
    [[ "$first" == "$second" ]] || die "the two passwords differ"
    [[ -n "$first" ]] || die "the password is empty"
    printf -v "$var" '%s' "$first"
}

new_password() {
    if [[ -n "${SANDBOX_PASSWORD:-}" ]]; then
        NEW_PASSWORD=$SANDBOX_PASSWORD
    else
        ask_password "Password for $1" NEW_PASSWORD
    fi
    [[ "$NEW_PASSWORD" != *$'\n'* ]] || die "a password cannot hold a line break"
}

write_env() {
    (
        umask 077
        cat >"$DIR/env.tmp" <<EOF
export CIRROLA_S3_ENDPOINT=$S3_ENDPOINT
export CIRROLA_AUTH_URL=$AUTH_URL
EOF
    ) && mv -f "$DIR/env.tmp" "$DIR/env"
}

# ------------------------------------------------------------------ commands

# check_ports GW_UP SI_UP: dies when a part that runs already uses another
# port than the one asked for (the settings changed since it started).
check_ports() {
    local port
    if (($1)) && port=$(gateway_port) && [[ "$port" != "$S3_PORT" ]]; then
        die "running on other ports (S3 gateway on 127.0.0.1:${port:-?}); stop it first"
    fi
    if (($2)) && port=$(standin_port "$(standin_pid)") && [[ "$port" != "$AUTH_PORT" ]]; then
        die "running on other ports (account service on 127.0.0.1:${port:-?}); stop it first"
    fi
}

# Starts the stand-in; true once it listens on AUTH_PORT (it writes the port
# file only after the bind), false when it ended first or took too long.
start_standin() {
    [[ -f "$ACCOUNTS" ]] || (umask 077 && echo '{"accounts": {}}' >"$ACCOUNTS")
    chmod 600 "$ACCOUNTS"
    rm -f "$PORTFILE"
    setsid python3 "$STANDIN" serve --accounts "$ACCOUNTS" --port "$AUTH_PORT" \
        --port-file "$PORTFILE" </dev/null >>"$LOG" 2>&1 &
    local pid=$!
    echo "$pid" >"$PIDFILE"
    for _ in $(seq 100); do
        [[ -s "$PORTFILE" ]] && break
        alive "$pid" || break
        sleep 0.1
    done
    [[ -s "$PORTFILE" ]] && standin_pid >/dev/null && return 0
    tail -n 5 "$LOG" >&2
    kill "$pid" 2>/dev/null
    rm -f "$PIDFILE" "$PORTFILE"
    return 1
}

cmd_start() {
    mkdir -p "$DIR" || die "cannot create $DIR"
    chmod 700 "$DIR"
    local gw_up=0 si_up=0
    gateway_running && gw_up=1
    standin_pid >/dev/null && si_up=1
    check_ports "$gw_up" "$si_up"
    if ((gw_up && si_up)); then
        write_env
        say "already running (S3 gateway on $S3_ENDPOINT, account service on 127.0.0.1:$AUTH_PORT)"
        return 0
    fi
    if ((!si_up)) && port_busy "$AUTH_PORT"; then
        die "port $AUTH_PORT is in use; pick another TAVIX_SANDBOX_AUTH_PORT"
    fi
    install_missing
    if ((!gw_up)); then
        say "starting the S3 gateway on $S3_ENDPOINT (data in $GW)"
        bash "$HERE/gateway.sh" start "$GW" --port "$S3_PORT" --persistent ||
            die "the gateway did not start (logs in $GW/log)"
    fi
    if ((!si_up)); then
        say "starting the account service stand-in on 127.0.0.1:$AUTH_PORT"
        if ! start_standin; then
            # Leave nothing of this attempt running.
            ((gw_up)) || bash "$HERE/gateway.sh" stop "$GW"
            die "the account service stand-in did not start (log in $LOG)"
        fi
    fi
    write_env
    say "running: S3 gateway on $S3_ENDPOINT, account service on 127.0.0.1:$AUTH_PORT"
    say "point the client and the program at it with: . $DIR/env"
}

# Ends the stand-in; false when it was not running.
stop_standin() {
    local pid
    if ! pid=$(standin_pid); then
        rm -f "$PIDFILE" "$PORTFILE"
        return 1
    fi
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    rm -f "$PIDFILE" "$PORTFILE"
}

cmd_stop() {
    local stopped=0
    if stop_standin; then
        say "account service stand-in stopped"
        stopped=1
    fi
    if gateway_daemons_running; then
        bash "$HERE/gateway.sh" stop "$GW" || die "stopping the S3 gateway failed"
        say "S3 gateway stopped (data kept in $GW)"
        stopped=1
    fi
    ((stopped)) || say "not running (nothing to stop in $DIR)"
}

cmd_status() {
    local rc=0 pid
    if gateway_running; then
        echo "S3 gateway: running on $S3_ENDPOINT (data in $GW)"
    else
        echo "S3 gateway: stopped"
        rc=3
    fi
    if pid=$(standin_pid); then
        echo "account service: running on 127.0.0.1:$AUTH_PORT (pid $pid)"
    else
        echo "account service: stopped"
        rc=3
    fi
    return $rc
}

# Keys of a gateway user as "ACCESS SECRET" on stdout, creating the user
# with a random key pair (made by the gateway) when it does not exist.
gateway_user_keys() {
    local uid=$1 email=$2 json
    json=$(bash "$HERE/gateway.sh" admin "$GW" user info --uid="$uid" 2>/dev/null) ||
        json=$(bash "$HERE/gateway.sh" admin "$GW" user create --uid="$uid" \
            --display-name="$email" 2>/dev/null) || return 1
    python3 -c '
import json, sys
keys = json.load(sys.stdin).get("keys", [])
if not keys:
    sys.exit(1)
print(keys[0]["access_key"], keys[0]["secret_key"])' <<<"$json"
}

cmd_add_account() {
    (($# == 1)) || usage
    local email=$1
    valid_email "$email" || die "not an e-mail address: $email"
    email=${email,,}
    need_client
    need_running
    python3 "$STANDIN" has --accounts "$ACCOUNTS" --email "$email" &&
        die "$email already exists (change its password with set-password)"
    new_password "$email"

    local hash uid local_part bucket keys access secret
    hash=$(printf '%s' "$email" | sha256sum | cut -c1-16)
    uid="tavix-$hash"
    local_part=$(printf '%s' "${email%@*}" | tr -c 'a-z0-9' '-' | tr -s '-' | cut -c1-20)
    local_part=${local_part#-}
    local_part=${local_part%-}
    bucket="tavix-${local_part:-user}-${hash:0:8}"

    keys=$(gateway_user_keys "$uid" "$email") || die "creating the gateway user $uid failed"
    access=${keys%% *}
    secret=${keys#* }
    [[ -n "$access" && -n "$secret" && "$access" != "$secret" ]] || die "no key pair for $uid"

    printf '%s\n' "$secret" |
        python3 "$BUCKET_TOOL" --endpoint "$S3_ENDPOINT" --access-key "$access" --secret-stdin \
            create "$bucket" ||
        die "creating the bucket $bucket failed"

    local out rc
    out=$(CIRROLA_S3_ENDPOINT=$S3_ENDPOINT "$CIRROLA" init --access-key "$access" \
        --bucket "$bucket" --secret-key-file <(printf '%s\n' "$secret") \
        --password-file <(printf '%s\n' "$NEW_PASSWORD") 2>&1)
    rc=$?
    if ((rc != 0)); then
        [[ "$out" == *"already holds a key object"* ]] &&
            die "the bucket $bucket already holds a key object (left from an earlier attempt); remove it with: bash $HERE/gateway.sh admin $GW bucket rm --bucket=$bucket --purge-objects"
        die "making the key object failed: $out"
    fi
    printf '%s\n%s\n' "$NEW_PASSWORD" "$secret" |
        python3 "$STANDIN" add --accounts "$ACCOUNTS" --email "$email" --access "$access" \
            --bucket "$bucket" || die "entering $email in the account service failed"
    say "account $email: bucket $bucket on $S3_ENDPOINT, signs in at $AUTH_URL"
}

cmd_set_password() {
    local with_key=0
    if [[ "${1:-}" == "--with-key" ]]; then
        with_key=1
        shift
    fi
    (($# == 1)) || usage
    local email=${1,,} before
    need_running
    python3 "$STANDIN" has --accounts "$ACCOUNTS" --email "$email" || die "no account $email"
    if ((with_key)); then
        need_client
        local old
        if [[ -n "${SANDBOX_OLD_PASSWORD:-}" ]]; then
            old=$SANDBOX_OLD_PASSWORD
        else
            [[ -r /dev/tty ]] ||
                die "no terminal: give the current password in SANDBOX_OLD_PASSWORD"
            IFS= read -rs -p "Current password for $email: " old </dev/tty || die "no password"
            echo >/dev/tty
        fi
        new_password "$email"
        # Re-protect the key object first: when that fails nothing changed.
        CIRROLA_S3_ENDPOINT=$S3_ENDPOINT CIRROLA_AUTH_URL=$AUTH_URL "$CIRROLA" -q -u "$email" \
            --password-file <(printf '%s\n' "$old") passwd \
            --new-password-file <(printf '%s\n' "$NEW_PASSWORD") >/dev/null ||
            die "changing the key object's password failed; nothing was changed"
    else
        need_client
        new_password "$email"
        before=$(python3 "$STANDIN" password-hash --accounts "$ACCOUNTS" --email "$email") ||
            die "reading the account service's entry of $email failed"
    fi
    if ! printf '%s\n' "$NEW_PASSWORD" |
        python3 "$STANDIN" set-password --accounts "$ACCOUNTS" --email "$email"; then
        ((with_key)) &&
            die "the key object of $email takes the new password now, but changing the account service's password failed; finish with: $PROG set-password $email (give the new password)"
        die "changing the account service's password failed"
    fi
    if ((with_key)); then
        say "the password of $email is changed in the account service and the key object"
        return 0
    fi
    # Sign-in takes one password for both: one that does not open the key
    # object would leave the account with none that signs in.
    if ! CIRROLA_S3_ENDPOINT=$S3_ENDPOINT CIRROLA_AUTH_URL=$AUTH_URL "$CIRROLA" -q -u "$email" \
        --password-file <(printf '%s\n' "$NEW_PASSWORD") ls / >/dev/null 2>&1; then
        printf '%s\n' "$before" |
            python3 "$STANDIN" set-hash --accounts "$ACCOUNTS" --email "$email" ||
            die "the new password does not open the key object of $email, and putting the old one back failed"
        die "the new password does not open the key object of $email (or the storage could not be reached); the account service keeps the old one. Change both with: $PROG set-password --with-key $email"
    fi
    say "the account service's password of $email is changed; it opens the key object"
}

(($# >= 1)) || usage
cmd=$1
shift
case "$cmd" in
    status | add-account | set-password | env) use_running_ports ;;
esac
case "$cmd" in
    start) (($# == 0)) || usage; cmd_start ;;
    stop) (($# == 0)) || usage; cmd_stop ;;
    status) (($# == 0)) || usage; cmd_status ;;
    add-account) cmd_add_account "$@" ;;
    set-password) cmd_set_password "$@" ;;
    env)
        echo "export CIRROLA_S3_ENDPOINT=$S3_ENDPOINT"
        echo "export CIRROLA_AUTH_URL=$AUTH_URL"
        ;;
    dir) echo "$DIR" ;;
    *) usage ;;
esac
