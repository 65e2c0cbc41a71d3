# The long steps of build.sh, test.sh and demo.sh: each says what it does as
# it begins, keeps its whole output in a log under build/logs, and is never
# silent for long: after STEP_QUIET seconds (25) without a line it says that
# it is still at work, with the last line it printed. A failed step says where
# its whole log is, and the log stays.
#
#   . scripts/steps.sh; STEP_TOOL=build
#   step_say "what"                          a line "build: what"
#   step_run NAME WHAT SHOW COMMAND...        run COMMAND as the step WHAT, its
#                                            output in build/logs/NAME.log;
#                                            SHOW yes: also on the screen,
#                                            no: only the last lines on failure;
#                                            the "still" lines leave out what
#                                            WHAT says in " (...)"
# step_run returns COMMAND's exit status. Sourced, never run.

STEP_TOOL=${STEP_TOOL:-korvalin}
STEP_QUIET=${STEP_QUIET:-25}
step_logs=${step_logs:-$root/build/logs}

step_say() {
  echo "$STEP_TOOL: $*"
}

# Copies its input to the log (and to the screen with SHOW yes). It says
# "still ..." with the last line whenever STEP_QUIET seconds passed without a
# line on the screen: with SHOW yes after that long without a whole line of
# output, with SHOW no every STEP_QUIET seconds.
step_relay() {  # step_relay LOG WHAT SHOW
  local log=$1 what=$2 show=$3 line partial= last= start=$SECONDS said=$SECONDS status
  while :; do
    if IFS= read -r -t "$STEP_QUIET" line; then
      line=$partial$line
      partial=
      printf '%s\n' "$line" >>"$log"
      [ -z "$line" ] || last=$line
      if [ "$show" = yes ]; then
        printf '%s\n' "$line"
        said=$SECONDS
        continue
      fi
    else
      status=$?
      if [ $status -le 128 ]; then   # the end of the output
        line=$partial$line
        [ -z "$line" ] || { printf '%s' "$line" >>"$log"; [ "$show" != yes ] || printf '%s\n' "$line"; }
        return 0
      fi
      partial=$partial$line   # a line that is not whole yet is read on
    fi
    if [ $((SECONDS - said)) -ge "$STEP_QUIET" ]; then
      step_say "still ${what%% (*} ($((SECONDS - start)) s${last:+; last line: ${last:0:120}})"
      said=$SECONDS
    fi
  done
}

step_run() {  # step_run NAME WHAT SHOW COMMAND...
  local name=$1 what=$2 show=$3 log status
  shift 3
  mkdir -p "$step_logs"
  log=$step_logs/$name.log
  : >"$log"
  step_say "$what"
  { "$@" 2>&1 </dev/null && echo 0 >"$log.status" || echo $? >"$log.status"; } |
    step_relay "$log" "$what" "$show"
  status=$(cat "$log.status")
  rm -f "$log.status"
  if [ "$status" != 0 ]; then
    if [ "$show" != yes ]; then
      echo "--- the last lines of $log:" >&2
      tail -n 40 "$log" >&2
    fi
    step_say "failed: $what (exit $status); the whole log: $log" >&2
  fi
  return "$status"
}
