#!/usr/bin/env bash
# The Windows build's window under wine on a virtual X screen, driven from another process
# (tests/window/window_driver.cpp, built here with mingw): files and a folder dropped on the
# window (WM_DROPFILES with a real DROPFILES block) are shared into download/ with their times,
# a clash keeps both files; the text field sends a text to the phones; a phone's text shows
# in the window and its copy button puts it on the clipboard; a second start hands its path
# to the running window and exits. SHOT=FILE.png keeps a screenshot of the window.
# Last line: "N passed, M failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${LANXFER_PROGRAM:-$root/build/windows/lanxfer.exe}
WINE=/usr/lib/wine/wine64
export WINEDEBUG=-all
passed=0
failed=0
xvfb_pid=""
window_pid=""
run_dir=$(mktemp -d /tmp/lanxfer-drop-XXXXXX)
export WINEPREFIX=$run_dir/prefix

cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2> /dev/null
  [ -d "$WINEPREFIX" ] && /usr/lib/wine/wineserver -k 2> /dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null && wait "$xvfb_pid" 2> /dev/null
  rm -rf "$run_dir"
}
trap cleanup EXIT

pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
finish() { echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit; }

wait_for() {  # wait_for SECONDS COMMAND...: retries every 0.2 s
  local tries=$(($1 * 5)); shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() { curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/"; }
win_path() { printf 'Z:%s' "${1//\//\\}"; }
driver() { "$WINE" "$run_dir/window_driver.exe" "$@"; }
log_has() { driver read 10 "$(win_path "$run_dir/log.txt")" && grep -qF -- "$1" "$run_dir/log.txt"; }
same_bytes() { cmp -s "$1" "$2"; }
same_time() { [ "$(stat -c %Y "$1")" = "$(stat -c %Y "$2")" ]; }
download="$run_dir/window/download"

for tool in Xvfb import xwininfo curl python3 iconv x86_64-w64-mingw32-g++ "$WINE"; do
  command -v "$tool" > /dev/null || { fail "tool $tool is installed"; finish; }
done
[ -f "$program" ] || { fail "program $program exists"; finish; }
x86_64-w64-mingw32-g++ -municode -static -O1 -o "$run_dir/window_driver.exe" \
  "$root/tests/window/window_driver.cpp" -lshell32 || { fail "the window driver builds"; finish; }

locale -a 2> /dev/null | grep -qix 'zh_CN.utf8' || localedef -i zh_CN -f UTF-8 zh_CN.UTF-8 2> /dev/null
if locale -a 2> /dev/null | grep -qix 'zh_CN.utf8'; then export LC_ALL=zh_CN.UTF-8; else export LC_ALL=C.UTF-8; fi

display=""
for n in $(seq 141 190); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { fail "a free X display"; finish; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp > "$run_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
wait_for 10 xwininfo -root > /dev/null 2>&1 || { fail "Xvfb starts"; finish; }
"$WINE" wineboot -i > "$run_dir/wineboot.log" 2>&1
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f > /dev/null 2>&1
"$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
  /v SimSun /t REG_SZ /d 'WenQuanYi Micro Hei' /f > /dev/null 2>&1

port=$(free_port)
mkdir -p "$run_dir/window" "$download" "$run_dir/src/相册/2026"
cp "$program" "$run_dir/window/lanxfer.exe"
printf '[配置]\r\n端口=%s\r\n' "$port" | iconv -f UTF-8 -t GBK > "$run_dir/window/配置.ini"
"$WINE" "$run_dir/window/lanxfer.exe" > "$run_dir/window.log" 2>&1 &
window_pid=$!
wait_for 60 listening || { fail "the window run listens"; finish; }

# A drop: a file, a folder (shared flat under its name), and a name a phone already used.
printf 'photo' > "$run_dir/src/照片.jpg"
touch -d '2021-03-04 05:06:07' "$run_dir/src/照片.jpg"
printf 'a' > "$run_dir/src/相册/a.txt"
printf 'b' > "$run_dir/src/相册/2026/a.txt"
printf 'mine' > "$run_dir/src/冲突.txt"
printf "a phone's" > "$download/冲突.txt"
driver drop "$(win_path "$run_dir/src/照片.jpg")" "$(win_path "$run_dir/src/相册")" \
  "$(win_path "$run_dir/src/冲突.txt")"
check "a dropped file is shared" wait_for 30 same_bytes "$run_dir/src/照片.jpg" "$download/照片.jpg"
check "with its modification time" same_time "$run_dir/src/照片.jpg" "$download/照片.jpg"
check "a dropped folder's files are shared under its name" \
  wait_for 10 same_bytes "$run_dir/src/相册/2026/a.txt" "$download/相册-2026-a.txt"
check "a clash keeps both files" wait_for 10 same_bytes "$run_dir/src/冲突.txt" "$download/冲突 (2).txt"
check "the phone's file is untouched" grep -qx "a phone's" "$download/冲突.txt"
check "the drop is logged in the window" wait_for 10 log_has "已分享 照片.jpg"

# The text field sends a text to the phones.
driver send "电脑发给手机 🎉 https://example.com"
pc_text() { curl -s --max-time 5 "http://127.0.0.1:$port/wenzi/zuixin" | grep -qF '"text":"电脑发给手机 🎉 https://example.com"'; }
check "the window's text reaches the phones' list" wait_for 20 pc_text
check "and the log" wait_for 10 log_has "发给手机的文字 文字-"

# A phone's text shows in the window; only the copy button puts it on the clipboard.
printf '手机发来 😀\n第二行' | curl -s --max-time 10 --data-binary @- -o /dev/null "http://127.0.0.1:$port/wenzi"
shown() { driver read 203 "$(win_path "$run_dir/shown.txt")" && grep -qF '手机发来 😀 第二行' "$run_dir/shown.txt"; }
check "the phone's text shows in the window" wait_for 20 shown
driver copy "$(win_path "$run_dir/clip.txt")"
check "the copy button puts it whole on the clipboard" \
  cmp -s "$run_dir/clip.txt" <(printf '手机发来 😀\r\n第二行')

# A second start from the same folder hands its path over and exits.
printf 'handed' > "$run_dir/src/交接.txt"
second=$(timeout 60 "$WINE" "$run_dir/window/lanxfer.exe" "$(win_path "$run_dir/src/交接.txt")" > /dev/null 2>&1; echo $?)
check "a second start exits with 0" [ "$second" = 0 ]
check "its path is shared by the running window" wait_for 20 same_bytes "$run_dir/src/交接.txt" "$download/交接.txt"

sleep 1
shot="$run_dir/window.png"
import -window root "$shot"
if [ -n "${SHOT:-}" ]; then convert "$shot" -crop 740x520+40+40 +repage "$SHOT"; fi

window_id=$(xwininfo -root -tree | grep -F '服务端端口' | awk '{print $1}' | head -n 1)
python3 "$root/tests/window/close_window.py" "$window_id" || fail "close request sent"
if wait_for 30 eval '! kill -0 $window_pid 2> /dev/null'; then
  wait "$window_pid"; code=$?; window_pid=""
  check "closing the window exits with 0" [ "$code" = 0 ]
else
  fail "closing the window exits with 0" "still running"
fi
check "the hand-over file is gone with the run" [ ! -e "$run_dir/window/.lanxfer-handover" ]
finish
