# Sourced by the app's test scripts.
# until_true LIMIT COMMAND...: waits up to LIMIT seconds for COMMAND to succeed.
until_true() {
  local limit=$1
  shift
  for ((i = 0; i < limit * 10; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  echo "gave up waiting for: $*" >&2
  return 1
}
