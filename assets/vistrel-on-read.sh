#!/bin/bash
# vistrel-on-read.sh - PostToolUse(Read) hook, shipped and managed by kevo-vistrel.
#
# Injects any image file Claude reads into the shared 'read-captures' channel, so the
# human sees every screenshot an AI analysed without the AI having to inject it.
#
# Installed by `kevo-vistrel install` and re-verified at every `kevo-vistrel serve`
# start: edits to this file are overwritten.
#
# Reads the hook JSON on standard input. Only acts on .png, .jpg and .jpeg files,
# skips files inside a vistrel data directory, restarts the broker when it is not
# running, and always exits 0 so that it can never block a Read.

HOOK_CONTEXT_MAX_BYTES=220
HOOK_INJECT_ATTEMPTS=3

# Switched off from the viewer's preferences.
[ -f "$HOME/.claude/hooks/.vistrel-read-hook-off" ] && exit 0

payload=$(cat)
from_payload() { printf '%s' "$payload" | jq -r "$1" 2>/dev/null; }

file_path=$(from_payload 'if .tool_name == "Read" then .tool_input.file_path // empty else empty end')
[ -n "$file_path" ] || exit 0

case "$file_path" in
  *.png | *.jpg | *.jpeg | *.PNG | *.JPG | *.JPEG) ;;
  *) exit 0 ;;
esac
# Stored shots are never injected again.
case "$file_path" in */screenshots/vistrel/*) exit 0 ;; esac
[ -f "$file_path" ] || exit 0
command -v vistrel >/dev/null 2>&1 || exit 0

# Starts the broker in the background when it does not answer. It keeps nothing of ours:
# no standard stream (whoever reads this hook's output would wait for the broker to end),
# no other descriptor our caller passed down (`serve` closes every one above 2 as it
# starts), no shell left as its parent, and a session of its own where setsid exists, so
# that signals to our process group or terminal do not reach it.
heal_broker() {
  vistrel health >/dev/null 2>&1 && return 0
  (
    cd "${VISTREL_HOME:-$HOME/project}" || exit 0
    command -v setsid >/dev/null && exec setsid vistrel serve
    exec vistrel serve
  ) </dev/null >/dev/null 2>&1 &
  sleep 1
}
heal_broker

base_name=$(basename -- "$file_path")
session_id=$(from_payload '.session_id // empty')
transcript=$(from_payload '.transcript_path // empty')

# Prints a jq filter's result on the transcript's last record of a type.
last_record() {
  grep -F "\"type\":\"$1\"" "$transcript" 2>/dev/null | tail -n 1 | jq -r "$2" 2>/dev/null
}

title=""
context=""
if [ -n "$transcript" ] && [ -f "$transcript" ]; then
  title=$(last_record custom-title '.customTitle // empty')
  [ -n "$title" ] || title=$(last_record ai-title '.aiTitle // empty')
  # The prompt, cut to at most HOOK_CONTEXT_MAX_BYTES bytes of whole characters.
  context=$(last_record last-prompt "
    def utf8_prefix(\$max):
      reduce (explode | .[:\$max][]) as \$c ({bytes: 0, chars: [], full: false};
        if .full then . else
          (if \$c < 128 then 1 elif \$c < 2048 then 2 elif \$c < 65536 then 3 else 4 end) as \$n
          | if .bytes + \$n > \$max then .full = true else .bytes += \$n | .chars += [\$c] end
        end)
      | .chars | implode;
    .lastPrompt // empty | tostring | utf8_prefix($HOOK_CONTEXT_MAX_BYTES)")
fi
if [ -z "$title" ] && [ -n "$session_id" ]; then
  title="thread ${session_id:0:8}"
fi

case "$file_path" in
  */screenshots/kevo-desktop/window/*) source_tag="read-hook/kd-window" ;;
  */screenshots/kevo-desktop/screen/*) source_tag="read-hook/kd-screen" ;;
  */kevo-desktop-screenshots/*) source_tag="read-hook/kd-window" ;;
  *zov* | */browser-shots/*) source_tag="read-hook/zov" ;;
  */recordings/* | *tessaril*) source_tag="read-hook/tessaril" ;;
  *) source_tag="read-hook" ;;
esac

# A desktop capture's response JSON lies beside it.
case "$file_path" in
  *.safe.png) sidecar="${file_path%.safe.png}.json" ;;
  *.png) sidecar="${file_path%.png}.json" ;;
  *) sidecar="$file_path.json" ;;
esac
meta_args=()
if [ -f "$sidecar" ] && grep -q -e coordMap -e origWidth "$sidecar" 2>/dev/null; then
  meta_args=(--meta "$sidecar")
fi

# A .safe.png is a shrunk copy; its .full.png sibling carries the original size.
orig_args=(--native)
case "$file_path" in
  *.safe.png)
    full="${file_path%.safe.png}.full.png"
    [ -f "$full" ] && orig_args=(--orig-file "$full")
    ;;
esac

inject_args=(inject -c read-captures
  -d "Auto-captured screenshot Claude read for analysis: $base_name"
  -s "$source_tag")
[ -n "$title" ] && inject_args+=(--thread "$title")
[ -n "$context" ] && inject_args+=(--context "$context")
inject_args+=("${meta_args[@]}" "${orig_args[@]}" "$file_path")

for ((attempt = 1; attempt <= HOOK_INJECT_ATTEMPTS; attempt++)); do
  vistrel "${inject_args[@]}" </dev/null >/dev/null 2>&1 && break
  sleep 2
  heal_broker
done
exit 0
