#!/usr/bin/env bash
# Browser checks: the stored pages and the upload page's recovery against stand-in servers,
# then whole exchanges through headless Chromium against the real program, once without and
# once with an access password, an uploaded web page opened from the listing, a video from
# the listing that must seek, a camera roll sent three times (dates kept, nothing sent
# twice, a replaced photo in the trash), texts sent and copied at a phone's size, and uploads
# broken midway that the page finishes by itself.
#   bash tests/browser/run.sh <linux|windows>
# Ends with "N passed, M failed"; exits non-zero on any failure.
set -uo pipefail
flavour=${1:-linux}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
case "$flavour" in
  linux)   program=$root/build/linux/lanxfer;        start_timeout=15; upload_timeout=120 ;;
  # A 50 MiB upload under wine is several times slower; a fresh prefix also slows the first start.
  windows) program=$root/build/windows/lanxfer.exe;  start_timeout=90; upload_timeout=300 ;;
  *) echo "usage: $0 <linux|windows>" >&2; exit 2 ;;
esac

passed=0
failed=0
pid=""
work=$(mktemp -d /tmp/lanxfer-browser.XXXXXX)
prefix=$work/wineprefix

stop_program() {
  [ -n "$pid" ] || return 0
  local stopped=1
  kill -INT "$pid" 2>/dev/null
  for i in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || { stopped=0; break; }
    # wine now and then drops the console Ctrl-C made from a SIGINT; a program that hangs
    # after getting it does not stop on a second one either, so this hides no hang.
    [ "$i" = 100 ] && kill -INT "$pid" 2>/dev/null
    sleep 0.1
  done
  if [ "$stopped" -ne 0 ]; then
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  pid=""
  return "$stopped"
}

cleanup() {
  stop_program
  [ "$flavour" = windows ] && [ -d "$prefix" ] && WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

record() {  # name, exit status, seconds taken
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1)); echo "PASS $1 ($3 s)"
  else
    failed=$((failed + 1)); echo "FAIL $1 ($3 s)"
  fi
}

give_up() {
  echo "$1" >&2
  echo "$passed passed, $((failed + 1)) failed"
  exit 1
}

free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => {
    console.log(s.address().port); s.close(); });'
}

# Starts the program in a fresh RunDirectory ($run_dir) on a free port ($port); $1 is the
# password, empty for none. A port taken between the probe and the start gets another try.
start_program() {
  local password=$1 attempt
  for attempt in 1 2 3; do
    port=$(free_port)
    run_dir=$(mktemp -d "$work/run.XXXXXX")
    cp "$program" "$run_dir/"
    {
      printf '[配置]\r\n端口=%s\r\n' "$port"
      [ -z "$password" ] || printf '访问密码=%s\r\n' "$password"
    } | iconv -f UTF-8 -t GBK > "$run_dir/配置.ini"
    # SIGINT is the program's stop: make sure it is not inherited as ignored. Deletes go to
    # a trash inside the run's folder (XDG_DATA_HOME; HOME on its volume), never the user's.
    # The script is kept so that a test can start the program again in the same place.
    mkdir -p "$run_dir/home" "$run_dir/data"
    if [ "$flavour" = windows ]; then
      printf 'cd / && exec env --default-signal=INT WINEPREFIX=%q WINEDEBUG=-all LC_ALL=C.UTF-8 XDG_DATA_HOME=%q %q %q --console\n' \
        "$prefix" "$run_dir/data" "$wine" "$run_dir/lanxfer.exe" > "$run_dir.start"
    else
      printf 'cd / && exec env --default-signal=INT XDG_DATA_HOME=%q HOME=%q %q\n' \
        "$run_dir/data" "$run_dir/home" "$run_dir/lanxfer" > "$run_dir.start"
    fi
    bash "$run_dir.start" < /dev/null > "$run_dir.log" 2>&1 &
    pid=$!
    local deadline=$((SECONDS + start_timeout))
    while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
      sleep 0.2
    done
    echo "program did not listen on $port (attempt $attempt); its log:"
    tail -n 20 "$run_dir.log"
    stop_program
  done
  return 1
}

# One exchange against a fresh program; $1 names the run, $2 is the password, $3 the script
# (transfer_flow.mjs unless named).
exchange() {
  local name=$1 password=$2 script=${3:-transfer_flow.mjs} start=$SECONDS rc
  if ! start_program "$password"; then
    record "$name" 1 $((SECONDS - start)); return
  fi
  local args=(--base "http://127.0.0.1:$port" --run-dir "$run_dir" --upload-timeout "$upload_timeout")
  [ -z "$password" ] || args+=(--password "$password")
  node "$here/$script" "${args[@]}"
  rc=$?
  record "$name" "$rc" $((SECONDS - start))
  start=$SECONDS
  stop_program
  local stop_rc=$?
  record "$name stops on SIGINT" "$stop_rc" $((SECONDS - start))
  if [ "$rc" -ne 0 ] || [ "$stop_rc" -ne 0 ]; then
    echo "--- program log (last 40 lines)"; tail -n 40 "$run_dir.log"
  fi
}

# A video opened from the listing of a fresh program seeks (byte ranges).
seek_check() {
  local name=$1 start=$SECONDS rc
  if ! start_program ""; then
    record "$name" 1 $((SECONDS - start)); return
  fi
  node "$here/video_seek.mjs" --base "http://127.0.0.1:$port" --run-dir "$run_dir"
  rc=$?
  record "$name" "$rc" $((SECONDS - start))
  stop_program || rc=1
  [ "$rc" -eq 0 ] || { echo "--- program log (last 40 lines)"; tail -n 40 "$run_dir.log"; }
}

# An upload broken midway ($2: cut, restart or reload) that the page must finish by itself.
# The test may replace the program by a new one on the same port; that one is stopped here.
resume() {
  local name=$1 start=$SECONDS rc
  if ! start_program ""; then
    record "$name" 1 $((SECONDS - start)); return
  fi
  node "$here/resume_flow.mjs" --break "$2" --base "http://127.0.0.1:$port" --run-dir "$run_dir" \
    --log "$run_dir.log" --pid "$pid" --start-script "$run_dir.start" --pid-file "$run_dir.pid" \
    --start-timeout "$start_timeout"
  rc=$?
  record "$name" "$rc" $((SECONDS - start))
  pid=$(cat "$run_dir.pid" 2>/dev/null || echo "$pid")
  start=$SECONDS
  stop_program
  local stop_rc=$?
  record "$name stops on SIGINT" "$stop_rc" $((SECONDS - start))
  if [ "$rc" -ne 0 ] || [ "$stop_rc" -ne 0 ]; then
    echo "--- program log (last 40 lines)"; tail -n 40 "$run_dir.log"
  fi
}

[ -e "$program" ] || give_up "missing $program: build it first (scripts/build.sh $flavour)"
if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund) || give_up "npm ci failed"
fi

start=$SECONDS
node "$here/pages_check.mjs"
record pages-check $? $((SECONDS - start))
start=$SECONDS
node "$here/retry_check.mjs"
record retry-check $? $((SECONDS - start))

if [ "$flavour" = windows ]; then
  start=$SECONDS
  WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8 timeout 120 "$wine" wineboot -i > "$work/wineboot.log" 2>&1 \
    || give_up "wineboot failed: $(tail -n 5 "$work/wineboot.log")"
  WINEPREFIX=$prefix "$wineserver" -p 60  # kept running between the two programs
  echo "wine prefix ready ($((SECONDS - start)) s)"
fi

exchange "transfer-$flavour" ""
exchange "transfer-$flavour-password" "Lan-9x_pw"
seek_check "video-seek-$flavour"
exchange "sandbox-$flavour" "Lan-9x_pw" sandbox_check.mjs
exchange "camera-roll-$flavour" "" camera_roll.mjs
exchange "texts-$flavour" "" texts_flow.mjs
resume "resume-$flavour-cut" cut
resume "resume-$flavour-restart" restart
resume "resume-$flavour-reload" reload

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
