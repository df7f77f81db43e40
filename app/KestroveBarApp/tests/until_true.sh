# Sourced by the app's test scripts.
# until_true LIMIT COMMAND...: waits up to LIMIT seconds for COMMAND to succeed. The limit is on
# the clock, not on a count of tries, so a command that itself takes a while (a report the app
# writes) does not stretch it.
until_true() {
  local limit=$1 end=$((SECONDS + $1))
  shift
  while :; do
    if "$@"; then return 0; fi
    [ "$SECONDS" -lt "$end" ] || break
    sleep 0.1
  done
  echo "gave up waiting for: $* (${limit} s)" >&2
  return 1
}
