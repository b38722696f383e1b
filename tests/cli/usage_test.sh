#!/usr/bin/env bash
# Wrong usage exits 2 with a usage line before anything is asked or sent;
# every command has its help; secrets are refused as argument values.
. "$(dirname "$0")/lib.sh"
need_binary
# Nothing may be contacted: point the endpoints at a closed port.
export CIRROLA_AUTH_URL=http://127.0.0.1:9/tools/authentify.htm CIRROLA_S3_ENDPOINT=127.0.0.1:9
export CIRROLA_USER=nobody@example.test
unset CIRROLA_PASSWORD

while IFS='|' read -r what args; do
    # shellcheck disable=SC2086
    expect_rc 2 "$what" "$CIRROLA_BIN" $args </dev/null
    expect_stderr "Usage:" "$what: usage line"
done <<'CASES'
no command|
unknown command|frobnicate
unknown option|ls --frob
get without REMOTE|get
get with three operands|get a b c
put without LOCAL|put
mv with one operand|mv a
rm with two operands|rm a b
mkdir without REMOTE|mkdir
ls with two folders|ls a b
option of another command|get -l /a
option -r for mv|mv -r a b
--user without value|ls --user
help of unknown command|help frobnicate
init without bucket|init --access-key AK
-j without value|get /a -j
-j of 0|get -j 0 /a
-j above the limit|put --jobs=33 /a
-j not a number|get -j two /a
-j for ls|ls -j 2
CASES

# An empty CIRROLA_ACCESS_KEY names no key pair: buckets without an account
# to sign in to says what to give.
expect_rc 2 "buckets with an empty CIRROLA_ACCESS_KEY" env CIRROLA_ACCESS_KEY= CIRROLA_USER= \
    "$CIRROLA_BIN" buckets </dev/null
expect_stderr "give --access-key" "buckets with an empty CIRROLA_ACCESS_KEY says what to give"

# Secrets are not accepted as argument values.
expect_rc 2 "--password=VALUE refused" "$CIRROLA_BIN" ls --password=hunter2
expect_stderr "not accepted on the command line" "--password refusal names the reason"
expect_rc 2 "-p refused" "$CIRROLA_BIN" ls -p hunter2
expect_rc 2 "--secret-key refused" "$CIRROLA_BIN" init --secret-key=abc --bucket b --access-key a

# Help for every command, both ways, exit 0 on stdout.
for c in ls get put rm mkdir mv passwd init buckets login logout status; do
    expect_rc 0 "help $c" "$CIRROLA_BIN" help "$c"
    grep -q "^Usage: cirrola $c" "$WORK/stdout" || fail "help $c: no usage line"
    expect_rc 0 "$c --help" "$CIRROLA_BIN" "$c" --help
    grep -q "^Usage: cirrola $c" "$WORK/stdout" || fail "$c --help: no usage line"
done
expect_rc 0 "--help" "$CIRROLA_BIN" --help
grep -q "CIRROLA_PASSWORD" "$WORK/stdout" || fail "--help does not name CIRROLA_PASSWORD"
grep -q -- "--password-file" "$WORK/stdout" || fail "--help does not name --password-file"

# --version: the project's version, nothing asked or sent.
expect_rc 0 "--version" "$CIRROLA_BIN" --version
grep -qxF "cirrola ${PROJECT_VERSION:?}" "$WORK/stdout" && pass "--version prints the version" ||
    fail "--version printed: $(cat "$WORK/stdout")"

# No terminal and no password source: a clear failure (1), not a hang.
expect_rc 1 "no password source" setsid "$CIRROLA_BIN" ls </dev/null
expect_stderr "password" "no password source: message"
finish
