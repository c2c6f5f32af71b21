#!/usr/bin/env bash
# Holds the bash completion against nimbrel's own --help: it offers every command that
# `nimbrel --help` lists, each command's options as `nimbrel COMMAND --help` names them, and the
# policies of its --policy usage.
#   bash-completion-check.sh NIMBREL COMPLETION
set -uo pipefail
nimbrel=$1
source "$2"

# What the completion offers for the words given, the last being the one completed; sorted.
offers() {
    COMP_WORDS=(nimbrel "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _nimbrel
    printf '%s\n' "${COMPREPLY[@]}" | sort -u | paste -sd' '
}

# The options a help text names, sorted.
options_in() { grep -oE '(^|[^[:alnum:]-])--?[[:alpha:]][[:alnum:]-]*' | grep -oE -- '--?[[:alpha:]][[:alnum:]-]*' | sort -u | paste -sd' '; }

faults=0
expect() {  # expect WHAT WANTED GOT
    if [ "$2" != "$3" ]; then
        echo "$1: wanted '$2', the completion offers '$3'"
        faults=$((faults + 1))
    fi
}

help=$("$nimbrel" --help) || exit 1
commands=$(sed -n '/^Commands:$/,/^$/p' <<<"$help" | grep -oE '^  [a-z][a-z-]*' | tr -d ' ' | sort -u | paste -sd' ')
[ -n "$commands" ] || { echo "no commands in nimbrel --help"; exit 1; }
expect "nimbrel <TAB>" "$(printf '%s\n' $commands --help | sort -u | paste -sd' ')" "$(offers "")"

for command in $commands; do
    command_help=$("$nimbrel" "$command" --help) || exit 1
    wanted=$(printf '%s\n' $(options_in <<<"$command_help") --help -- | sort -u | paste -sd' ')
    expect "nimbrel $command -<TAB>" "$wanted" "$(offers "$command" -)"
    policies=$(grep -oE -- '--policy [a-z|]+\]' <<<"$command_help" | head -1 | tr -d ']' | cut -d' ' -f2 | tr '|' '\n' | sort | paste -sd' ')
    if [ -n "$policies" ]; then
        expect "nimbrel $command --policy <TAB>" "$policies" "$(offers "$command" --policy "")"
        expect "nimbrel $command --policy=<TAB>" "$policies" "$(offers "$command" --policy = "")"
    fi
done

# After "--" every word is a file, also one that starts with a dash.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/-x.png"
expect "nimbrel audit -- $dir/-<TAB>" "$dir/-x.png" "$(offers audit -- "$dir/-")"

if [ "$faults" -ne 0 ]; then exit 1; fi
echo "bash completion offers $commands and their options"
