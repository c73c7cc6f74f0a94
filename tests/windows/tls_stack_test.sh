#!/bin/sh
# The Windows build's TLS stack under Wine, without the library: https_probe
# (libcurl and OpenSSL from the dependency cache) asks the Linux refserver
# over HTTPS. With the server's certificate as CA the transfer succeeds and
# verifies; with another one it fails as untrusted (curl 60). Catches a
# dependency build or a Wine prefix that cannot do TLS (a prefix set up only
# in part has no crypto provider: every handshake fails).
#   tls_stack_test.sh SOURCE_DIR BINARY_DIR PROBE REFSERVER
set -eu
src=$1 bin=$2 probe=$3 refserver=${VANTOR_REFSERVER:-$4}
[ -x "$refserver" ] || { echo "no refserver at $refserver (build the Linux tree's refserver target)"; exit 77; }
work=$(mktemp -d)
. "$src/tests/windows/refserver.sh"
trap 'stop_refserver; rm -rf "$work"' EXIT
run() { "$src/cmake/wine-run.sh" --prefix "$bin/wine-prefix" "$@"; }
start_refserver "$refserver" "$work" || exit 1
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/other.key" -out "$work/other.pem" 2>/dev/null

rc=0
# (Windows programs end their lines with CR LF.)
run "$probe" "https://127.0.0.1:$port/" "$(winpath "$cert")" >"$work/trusted.raw" 2>&1 || rc=$?
tr -d '\r' <"$work/trusted.raw" >"$work/trusted.out"
cat "$work/trusted.out"
grep -q 'OpenSSL/3' "$work/trusted.out" || { echo "libcurl does not run over OpenSSL 3"; exit 1; }
[ "$rc" -eq 0 ] && grep -q '^curl 0 verify 0 http 200$' "$work/trusted.out" || {
  echo "HTTPS to the trusted server failed (exit $rc)"; exit 1; }

rc=0
run "$probe" "https://127.0.0.1:$port/" "$(winpath "$work/other.pem")" >"$work/untrusted.out" 2>&1 || rc=$?
cat "$work/untrusted.out"
[ "$rc" -eq 60 ] || { echo "an untrusted server gave exit $rc, not 60"; exit 1; }
echo "TLS stack: verified transfer, untrusted server refused"
