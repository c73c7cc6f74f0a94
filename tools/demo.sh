#!/usr/bin/env bash
# The main job, end to end on loopback: the reference server stands in for the
# cloud query service over TLS with a test certificate, and the vantor tool
# (a host built on the public interface) asks it questions through the library.
set -euo pipefail
BUILD=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
VANTOR=$BUILD/tools/vantor
REFSERVER=$BUILD/tools/refserver
WORK=$(mktemp -d /tmp/vantor-demo.XXXXXX)
cd "$WORK"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
REF_PID=""
cleanup() { [ -n "$REF_PID" ] && kill "$REF_PID" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT

say "The library"
"$VANTOR" version

say "A test certificate authority and a server certificate for 127.0.0.1"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=vantor demo CA" \
  -keyout ca.key -out ca.pem >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile san.ext -out server.pem >/dev/null 2>&1
echo "CA: $WORK/ca.pem"

say "The reference server on loopback"
"$REFSERVER" --listen 127.0.0.1 --port 0 --control-port 0 --tls-cert server.pem --tls-key server.key \
  --port-file ports.txt --log requests.jsonl >refserver.out 2>refserver.err &
REF_PID=$!
for _ in $(seq 100); do [ -s ports.txt ] && break; sleep 0.05; done
PORT=$(sed -n 's/.*\bport=\([0-9]*\).*/\1/p' ports.txt)
CONTROL=$(sed -n 's/.*control_port=\([0-9]*\).*/\1/p' ports.txt)
echo "service https://127.0.0.1:$PORT, control http://127.0.0.1:$CONTROL"
control() { curl -s -X "$1" --data-binary @- "http://127.0.0.1:$CONTROL$2"; }
requests_for() { grep -c "\"path\":\"[^\"]*$1" requests.jsonl || true; }

# Logging for this run: the log INI is found in the current folder.
cat > vantorlib_log.ini <<INI
[OZCOMMONLOGGING]
LogEnable=1
LogLevel=2
LogFolderPath=$WORK/log
INI
mkdir -p log
# Service settings from the INI (found in the current folder); they become constant.
# The counters are decided when a handle is created, so they are switched on here.
cat > vantorlib.ini <<INI
[VTDL_FILE]
EnablePerfCounter=1
INI

# Here the tool is the host whose counters are shown: --reset-counters lets its
# handles open the block the INI turns on (the tool refuses that unasked).
COMMON=(--set ServerHost=127.0.0.1:$PORT --set CaInfoPath=$WORK/ca.pem --set DataPath=$WORK/data
        --set EnableTrueDns=0 --set TaskTimeout=10000 --reset-counters)

say "One handle per engine type and its configuration (first lines)"
"$VANTOR" config --engine file "${COMMON[@]}" | grep -E 'EnablePerfCounter|ThreadCount|ServerHost|CaInfoPath|DataPath'
"$VANTOR" config --engine behavior | grep -E 'EnablePerfCounter|ThreadCount|CacheSize|TaskTimeout'


printf 'path=/vnr/\nstatus=200\nbody={"verdict":"clean","score":0}\nmax_age=600\n' | control POST /__control/rules >/dev/null
DIGEST=00112233445566778899aabbccddeeff00112233
KEY=(--engine file --key-version 0x1003 --digest1 $DIGEST --number1 4096 --number2 1 --number3 7 --engine-name demo-engine)

say "A question, then the same question again: the second answer comes from the cache"
"$VANTOR" query "${KEY[@]}" --data 'file features' --repeat 2 "${COMMON[@]}"
echo "requests the server saw for this key: $(requests_for $DIGEST)"
echo "the counters of that run (a new handle resets them):"
"$VANTOR" counters --engine file | grep -E 'queries|cache hit'

say "50 identical questions at once share one request"
DIGEST2=ffeeddccbbaa99887766554433221100ffeeddcc
"$VANTOR" query --engine file --digest1 $DIGEST2 --engine-name demo-engine --data 'burst' --threads 50 "${COMMON[@]}"
echo "requests the server saw for this key: $(requests_for $DIGEST2)"

say "A restart of the host: the answer is still cached (the cache file)"
ls -l data/
"$VANTOR" cache verify data/vnr_file_cache.dat
"$VANTOR" cache dump data/vnr_file_cache.dat | cut -c1-120
"$VANTOR" query "${KEY[@]}" --data 'file features' "${COMMON[@]}"
echo "requests the server saw for the first key: $(requests_for $DIGEST)"

say "An error case: the service answers 503"
printf 'path=/vnr/file/v3/0000\nstatus=503\nbody=busy, try later\n' | control POST /__control/rules >/dev/null
"$VANTOR" query --engine file --digest1 0000000000000000000000000000000000000000 --engine-name demo-engine \
  "${COMMON[@]}" || echo "(vantor exited with $?)"

say "An error case: a certificate the library does not trust"
"$VANTOR" query --engine file --digest1 1111111111111111111111111111111111111111 --engine-name demo-engine \
  "${COMMON[@]}" --set CaInfoPath=/etc/ssl/certs/ca-certificates.crt || echo "(vantor exited with $?)"

say "The server status probe"
"$VANTOR" probe --engine file --timeout 3000 "${COMMON[@]}"

say "The counters in shared memory, as a monitor reads them"
"$VANTOR" counters --engine file

say "The log"
ls -l "$WORK/log"
tail -n 3 "$WORK"/log/vantorlib_diagnostic.log | cut -c1-200
echo
echo "Everything of this run is in $WORK"
