# Shared by the session-host stand-ins. They are run as the launcher runs a
# host: sh <script> <tool> serve <document> --port <port> --no-browser,
# and keep their notes beside the document (the test's temporary folder):
# <document>.args (one argument a line), .ports (one line per start), .pid.
document=$3
port=$5
printf '%s\n' "$@" > "$document.args"

record_start() {
  echo "$port" >> "$document.ports"
  echo $$ > "$document.pid"
}

print_address() {
  echo "stand-in session host for $document"
  echo "http://127.0.0.1:$port/?doc=1#vexa-session=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
  echo "http://127.0.0.1:$port/?later=1#vexa-session=ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
  echo "serving"
}
