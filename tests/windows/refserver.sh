# Sourced by the Windows tests' scripts: a TLS refserver (the Linux program)
# on a free loopback port, with a fresh certificate for 127.0.0.1, stopped by
# pid when the script exits.
#   start_refserver REFSERVER WORK   sets port, cert (the PEM file) and server_pid
server_pid=
stop_refserver() { [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true; }

start_refserver() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$2/key.pem" -out "$2/cert.pem" 2>"$2/openssl.log" || {
    cat "$2/openssl.log"; return 1; }
  cert=$2/cert.pem
  "$1" --listen 127.0.0.1 --port 0 --tls-cert "$cert" --tls-key "$2/key.pem" \
    --port-file "$2/ports" >"$2/refserver.out" 2>"$2/refserver.err" &
  server_pid=$!
  i=0
  while [ ! -s "$2/ports" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$server_pid" 2>/dev/null; then
      cat "$2/refserver.err"; echo "refserver did not start"; return 1
    fi
    sleep 0.1
  done
  port=$(sed -n 's/^port=\([0-9]*\).*/\1/p' "$2/ports")
}

# Z:\path\to\file, as a Windows program names a file of this machine.
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
