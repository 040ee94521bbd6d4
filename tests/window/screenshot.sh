#!/usr/bin/env bash
# The Windows build's main window under wine on a virtual X screen: caption, geometry and
# the QR picture (decoded from a screenshot), then a close that ends the program with 0.
# The screenshot stays in /tmp for anyone to look at. Last line: "N passed, M failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${LANXFER_PROGRAM:-$root/build/windows/lanxfer.exe}
WINE=/usr/lib/wine/wine64
export WINEDEBUG=-all
passed=0
failed=0
xvfb_pid=""
run_dir=$(mktemp -d /tmp/lanxfer-window-XXXXXX)
export WINEPREFIX=$run_dir/prefix
shot=$(mktemp /tmp/lanxfer-window-XXXXXX.png)

cleanup() {
  [ -d "$WINEPREFIX" ] && /usr/lib/wine/wineserver -k 2> /dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null && wait "$xvfb_pid" 2> /dev/null
  rm -rf "$run_dir"
}
trap cleanup EXIT

pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }
finish() { echo "screenshot: $shot"; echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit; }

# wait_for SECONDS COMMAND...: retries the command every 0.2 s until it succeeds.
wait_for() {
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
listening() { curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/"; }

# A run directory beside the program's copy, with a 配置.ini naming `port`.
make_run_dir() {
  mkdir -p "$1"
  cp "$program" "$1/lanxfer.exe"
  printf '[配置]\r\n端口=%s\r\n' "$2" | iconv -f UTF-8 -t GBK > "$1/配置.ini"
}

for tool in Xvfb import zbarimg xwininfo xprop curl python3 iconv "$WINE"; do
  command -v "$tool" > /dev/null || { fail "tool $tool is installed"; finish; }
done
[ -f "$program" ] || { fail "program $program exists"; finish; }

# Code page 936 for the CJK texts needs the zh_CN locale; SimSun maps to an installed CJK
# font either way.
locale -a 2> /dev/null | grep -qix 'zh_CN.utf8' || localedef -i zh_CN -f UTF-8 zh_CN.UTF-8 2> /dev/null
if locale -a 2> /dev/null | grep -qix 'zh_CN.utf8'; then export LC_ALL=zh_CN.UTF-8; else export LC_ALL=C.UTF-8; fi

display=""
for n in $(seq 90 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { fail "a free X display"; finish; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp > "$run_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
wait_for 10 xwininfo -root > /dev/null 2>&1 || { fail "Xvfb starts"; finish; }

"$WINE" wineboot -i > "$run_dir/wineboot.log" 2>&1
# Wine draws the frame itself (no window manager here), so the X window is the whole window.
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f > /dev/null 2>&1
"$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
  /v SimSun /t REG_SZ /d 'WenQuanYi Micro Hei' /f > /dev/null 2>&1

# The URL the program logs first, from a console run on the same machine.
console_port=$(free_port)
make_run_dir "$run_dir/console" "$console_port"
"$WINE" "$run_dir/console/lanxfer.exe" --console > "$run_dir/console.log" 2>&1 &
console_pid=$!
wait_for 60 listening "$console_port" || fail "console run listens"
sleep 1
kill -INT "$console_pid" 2> /dev/null
if wait_for 20 eval '! kill -0 $console_pid 2> /dev/null'; then
  wait "$console_pid"; code=$?
  if [ "$code" -eq 0 ]; then pass "console run ends with 0 on Ctrl-C"; else
    fail "console run ends with 0 on Ctrl-C" "exit $code"; fi
else
  fail "console run ends with 0 on Ctrl-C" "still running"
fi
if grep -aqF "服务端端口$console_port  ---byQorvane" "$run_dir/console.log"; then
  pass "console run prints the caption as UTF-8"; else fail "console run prints the caption as UTF-8"; fi
first_url=$(grep -a -m1 -o 'http://[0-9.]*:' "$run_dir/console.log")

port=$(free_port)
make_run_dir "$run_dir/window" "$port"
mkdir -p "$run_dir/window/download" "$run_dir/window/data"
for f in one.txt two.txt; do echo "$f" > "$run_dir/window/download/$f"; done
# wine's Recycle Bin is the freedesktop.org trash under XDG_DATA_HOME: keep it in the run.
XDG_DATA_HOME="$run_dir/window/data" "$WINE" "$run_dir/window/lanxfer.exe" > "$run_dir/window.log" 2>&1 &
window_pid=$!
if wait_for 60 listening "$port"; then pass "window run listens on the configured port"; else
  fail "window run listens on the configured port"; fi

caption="简易上传和下载 手机/电脑<-->电脑互传 服务端端口$port  ---byQorvane"
window_line() { xwininfo -root -tree | grep -F "\"$caption\""; }
wait_for 20 window_line > /dev/null || fail "a window with the caption" "$(xwininfo -root -tree | grep '"')"
sleep 2  # let the controls paint
import -window root "$shot"

line=$(window_line | head -n 1)
window_id=$(awk '{print $1}' <<< "$line")
geometry=$(grep -o '[0-9]*x[0-9]*+[0-9]*+[0-9]*' <<< "$line" | head -n 1)
# 423 high for the form, and 76 more for the text strip below it.
if [ "$geometry" = "718x499+50+50" ]; then pass "window is 718x499 at 50,50"; else
  fail "window is 718x499 at 50,50" "got '$geometry'"; fi
name=$(xprop -id "$window_id" _NET_WM_NAME 2> /dev/null)
if grep -qF "\"$caption\"" <<< "$name"; then pass "caption names the configured port"; else
  fail "caption names the configured port" "$name"; fi

# QrPicture: 300x300 at 408,0 of the client area, which starts below the caption bar.
convert "$shot" -crop 320x320+450+60 +repage "$run_dir/qr.png"
decoded=$(zbarimg -q --raw "$run_dir/qr.png" 2> /dev/null | head -n 1)
if [ -z "$first_url" ]; then
  echo "skip QR decode: the program logged no non-loopback address, so the QR is empty"
elif [ "$decoded" = "${first_url}$port" ]; then
  pass "QR encodes the first URL ($decoded)"
else
  fail "QR encodes the first URL" "decoded '$decoded', expected '${first_url}$port'"
fi

# Deletes go to the Recycle Bin through the shell without any window of their own: the
# viewable top-level windows are the same before and after.
viewable_windows() {
  for id in $(xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}'); do
    xwininfo -id "$id" 2> /dev/null | grep -q 'Map State: IsViewable' && echo "$id"
  done
}
before=$(viewable_windows)
curl -s -o /dev/null --max-time 20 "http://127.0.0.1:$port/shanchu/one.txt"
curl -s -o /dev/null --max-time 20 "http://127.0.0.1:$port/shanchusuoyou"
sleep 2  # time for any dialog to map
after=$(viewable_windows)
trashed=$(ls "$run_dir/window/data/Trash/files" 2> /dev/null | sort | tr '\n' ' ')
if [ "$trashed" = "one.txt two.txt " ] && [ -z "$(ls "$run_dir/window/download")" ]; then
  pass "deletes move the files to the Recycle Bin (wine: \$XDG_DATA_HOME/Trash)"
else
  fail "deletes move the files to the Recycle Bin" "trash: '$trashed'"
fi
if [ -n "$before" ] && [ "$before" = "$after" ]; then pass "deletes open no window"; else
  fail "deletes open no window" "viewable before: $(echo $before); after: $(echo $after)"; fi

# Closing the window the way a window manager passes on a click on its close box
# (WM_DELETE_WINDOW, which the window receives as SC_CLOSE and then WM_CLOSE) stops the
# server and ends the program with 0.
python3 "$root/tests/window/close_window.py" "$window_id" || fail "close request sent to $window_id"
if wait_for 30 eval '! kill -0 $window_pid 2> /dev/null'; then
  wait "$window_pid"; code=$?
  if [ "$code" -eq 0 ]; then pass "closing the window exits with 0"; else
    fail "closing the window exits with 0" "exit $code"; fi
else
  fail "closing the window exits with 0" "still running; windows: $(window_line || echo none)"
fi
if listening "$port"; then fail "server stopped after close"; else pass "server stopped after close"; fi
finish
