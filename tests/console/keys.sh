#!/usr/bin/env bash
# Drives the Linux program on a pseudo-terminal (tmux): the caption as title and first line,
# the help line, then the keys for 清空记录, 关闭服务, 手动启动服务, a typed text for the phones,
# the newest phone text shown whole, and quit.
# Loopback only; every wait is bounded. Last line: "N passed, M failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${LANXFER_PROGRAM:-$root/build/linux/lanxfer}
export LANG=C.UTF-8 LC_ALL=C.UTF-8
passed=0
failed=0
socket="lanxfer-keys-$$"
run_dir=$(mktemp -d /tmp/lanxfer-keys-XXXXXX)

cleanup() {
  tmux -L "$socket" kill-server 2> /dev/null
  rm -rf "$run_dir"
}
trap cleanup EXIT

check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok   $name"
  else
    failed=$((failed + 1)); echo "FAIL $name"
    echo "---- screen ----"; screen | sed -n '1,40p'; echo "----------------"
  fi
}

screen() { tmux -L "$socket" capture-pane -p -t keys 2> /dev/null; }
press() { tmux -L "$socket" send-keys -t keys "$1"; }

# wait_for SECONDS COMMAND...: retries the command every 0.1 s until it succeeds.
wait_for() {
  local tries=$(($1 * 10)); shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

on_screen() { screen | grep -qF -- "$1"; }
not_on_screen() { ! on_screen "$1"; }
http_code() { curl -s -o /dev/null -w '%{http_code}' --max-time 3 "http://127.0.0.1:$port/"; }
served() { [ "$(http_code)" = 200 ]; }
refused() { curl -s -o /dev/null --max-time 3 "http://127.0.0.1:$port/"; [ $? -eq 7 ]; }
exited_zero() { grep -qx 'EXIT=0' "$run_dir/rc" 2> /dev/null; }
title_has() { tmux -L "$socket" display -p -t keys '#{pane_title}' | grep -qF -- "$1"; }
first_line_is_caption() { screen | head -n 1 | grep -q '^简易上传和下载 手机/电脑<-->电脑互传 服务端端口'; }
status_shows_connection() { screen | grep -v '^ *$' | tail -n 1 | grep -q '^状态: 通信ID：[0-9][0-9]*$'; }
keyboard_restored() { grep -q ' icanon' "$run_dir/stty" && grep -q ' echo ' "$run_dir/stty"; }

if [ ! -x "$program" ]; then echo "no program at $program"; echo "0 passed, 1 failed"; exit 1; fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cp "$program" "$run_dir/lanxfer"
printf '[配置]\r\n端口=%s\r\n' "$port" | iconv -f UTF-8 -t GBK > "$run_dir/配置.ini"

tmux -L "$socket" -u new-session -d -s keys -x 160 -y 60 \
  "cd '$run_dir' && ./lanxfer; echo EXIT=\$? > rc; stty -a > stty; sleep 600"
caption="简易上传和下载 手机/电脑<-->电脑互传 服务端端口$port  ---byQorvane"

check "listens on the configured port" wait_for 15 served
check "caption is the first line" first_line_is_caption
check "caption with the port on screen" on_screen "$caption"
check "caption is the terminal's title" title_has "服务端端口$port"
check "help line names the buttons" \
  on_screen "按键: c 清空记录  u 清除数组  s 关闭服务  r 手动启动服务  t 发送文字  v 手机文字  q 退出"
check "status line shows the label" on_screen "状态: 标签"
check "password line logged" on_screen "现在的访问密码是"

printf 'hello' > "$run_dir/k.txt"
curl -s --max-time 10 -F "file=@$run_dir/k.txt" -H 'Referer: http://127.0.0.1/' \
  "http://127.0.0.1:$port/upload/?file=k.txt&file_size=5" > /dev/null
check "an upload shows its connection on the status line" wait_for 5 status_shows_connection

press c
check "c empties the log" wait_for 5 on_screen "记录已经清空"
check "c removed the earlier lines" not_on_screen "现在的访问密码是"
check "help line stays after clearing" on_screen "按键: c 清空记录"

press s
check "s stops the server" wait_for 5 refused
press r
check "r serves again on the configured port" wait_for 10 served

# t reads one line (echoed, editable) and stores it for the phones; the single keys come back.
press v
check "v before any phone text says so" wait_for 5 on_screen "还没有收到手机发来的文字"
press t
check "t asks for the text" wait_for 5 on_screen "输入发给手机的文字，回车发送："
tmux -L "$socket" send-keys -t keys -l "电脑发的 text"
press BSpace
press Enter
pc_text_stored() {
  local f
  for f in "$run_dir"/download/文字-*.txt; do
    [ -f "$f" ] && [ "$(cat "$f")" = $'\xEF\xBB\xBF电脑发的 tex' ] && return 0
  done
  return 1
}
check "the typed line is stored as a text, the terminal's editing applied" wait_for 5 pc_text_stored
check "and logged" wait_for 5 on_screen "发给手机的文字 文字-"
printf '手机的第一行\n第二行 🎉' | curl -s --max-time 10 --data-binary @- -o /dev/null "http://127.0.0.1:$port/wenzi"
press v
check "v prints the phone's text whole" wait_for 5 on_screen "第二行 🎉"
check "with its first line" on_screen "手机的第一行"

press q
check "q exits with 0" wait_for 20 exited_zero
check "keyboard mode restored" wait_for 5 keyboard_restored  # stty runs just after rc is written

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
