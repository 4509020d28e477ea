# What the scripts that try a build's products share, sourced by them: a
# scratch folder, a service they may start (set service_pid), both gone at
# the end, and checks counted and reported on a line each.
root="$(mktemp -d)"
service_pid=""
passed=0
failed=0

cleanup() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then kill -KILL "$service_pid"; fi
  rm -rf "$root"
}
trap cleanup EXIT

# check WHAT COMMAND...: runs COMMAND and reports it as WHAT.
check() {
  local what="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
