# A storage account for a benchmark: the test gateway (one booted here when
# CIRROLA_TEST_S3_ENDPOINT is not set), a new bucket, the account service
# stand-in and the key object. Sourced; needs root, build and work set.
# shellcheck shell=bash

state=
standin=

# Ends what bench_account started and removes the work folder.
bench_account_cleanup() {
    [[ -n "$standin" ]] && kill "$standin" 2>/dev/null
    [[ -n "$state" ]] && bash "$root/tools/gateway.sh" stop "$state" >/dev/null 2>&1
    rm -rf "$work" "$state"
}

# bench_account TAG DEFAULT_PORT: sets bucket and email, the password in
# $work/password, and the endpoints of the client. Exits on a failure.
bench_account() {
    if [[ -z "${CIRROLA_TEST_S3_ENDPOINT:-}" ]]; then
        state=$(mktemp -d /tmp/tavix-bench-gateway.XXXXXX)
        bash "$root/tools/gateway.sh" start "$state" --port "${BENCH_GATEWAY_PORT:-$2}" \
            >/dev/null || exit 1
        source "$state/env"
    fi
    bucket="$1-bench-$$-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
    email="bench+$$@example.test"
    (umask 077 && od -An -N12 -tx4 /dev/urandom | tr -d ' ' >"$work/password")
    printf '%s\n' "$CIRROLA_TEST_SECRET_KEY" |
        python3 "$root/tools/s3v2.py" --secret-stdin create "$bucket" >/dev/null || exit 1
    printf '%s\n%s\n' "$(cat "$work/password")" "$CIRROLA_TEST_SECRET_KEY" |
        python3 "$root/tools/account_service.py" add --accounts "$work/accounts.json" \
            --email "$email" --access "$CIRROLA_TEST_ACCESS_KEY" --bucket "$bucket" || exit 1
    python3 "$root/tools/account_service.py" serve --accounts "$work/accounts.json" \
        --port 0 --port-file "$work/port" 2>/dev/null &
    standin=$!
    for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
    export CIRROLA_S3_ENDPOINT=$CIRROLA_TEST_S3_ENDPOINT
    export CIRROLA_AUTH_URL="http://127.0.0.1:$(cat "$work/port")/tools/authentify.htm"
    CIRROLA_SECRET_KEY=$CIRROLA_TEST_SECRET_KEY "$build/bin/cirrola" init --access-key \
        "$CIRROLA_TEST_ACCESS_KEY" --bucket "$bucket" --password-file "$work/password" \
        >/dev/null || exit 1
}
