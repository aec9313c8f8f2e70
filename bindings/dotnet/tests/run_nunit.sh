#!/bin/sh
# Runs nunit-console with its result written to RESULT: run_nunit.sh RESULT NUNIT ARGS...
# nunit-console 2.6 under mono now and then never exits once its tests have run and its result
# is written (a thread left waiting in accept). Its result file, once complete, is then the
# verdict: the status nunit-console would give, the number of failures and errors.
result=$1
shift
rm -f "$result"
"$@" -xml="$result" &
pid=$!
complete_for=0
while kill -0 "$pid" 2>/dev/null; do
  if [ -s "$result" ] && grep -q '</test-results>' "$result"; then
    complete_for=$((complete_for + 1))
    if [ "$complete_for" -ge 30 ]; then
      echo "nunit-console has not exited 30 s after writing its result: stopped; the result decides" >&2
      kill -9 "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      failures=$(sed -n 's/.*<test-results[^>]* errors="\([0-9]*\)" failures="\([0-9]*\)".*/\1 \2/p' "$result")
      [ -n "$failures" ] || { echo "no totals in $result" >&2; exit 1; }
      set -- $failures
      exit $(($1 + $2))
    fi
  fi
  sleep 1
done
wait "$pid"
