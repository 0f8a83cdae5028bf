#!/usr/bin/env bash
# The bash completions offer what the programs' help texts list: every
# option letter of the tool, every option of the stamper and every key of
# --set, and leave file names to bash where a file is wanted.
# usage: completions_test.sh COMPLETIONS_DIR TOOL STAMPER
set -uo pipefail
dir=$1 tool=$2 stamper=$3
source "$dir/voredavodi" || exit 1
source "$dir/voredavodi-stamp" || exit 1
failed=0

# Completes the last of the given words (the first is the program) and
# prints the offers sorted, one a line.
complete_words() {
    local fn=$1; shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$fn" 2>/dev/null
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# usage: check WHAT EXPECTED ACTUAL
check() {
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1"
        diff <(echo "$2") <(echo "$3") | sed 's/^/  /'
        failed=1
    fi
}

# The tool: the letters of its help text ("-n  nice info").
letters=$("$tool" -h | sed -n 's/^ *\(Options: *\)\{0,1\}\(-[a-zA-Z]\)[ ,] .*/\2/p' | LC_ALL=C sort)
[ "$(echo "$letters" | wc -l)" -ge 9 ] || { echo "FAIL: the tool's help lists '$letters'"; failed=1; }
check "voredavodi -<TAB>" "$letters" "$(complete_words _voredavodi "$tool" -)"
check "voredavodi -a<TAB>" "-a" "$(complete_words _voredavodi "$tool" -a)"
check "voredavodi -av<TAB> (letters combine)" "-av" "$(complete_words _voredavodi "$tool" -av)"
check "voredavodi -x<TAB>" "" "$(complete_words _voredavodi "$tool" -x)"
# Its long options: the help lines that begin with one ("--version  show",
# "-R, --recursive  walk"); one that takes a value is offered with its "=".
long=$("$tool" -h | sed -n 's/^ *\(-[A-Za-z], \)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' | LC_ALL=C sort)
[ "$(echo "$long" | wc -l)" -ge 2 ] || { echo "FAIL: the tool's help lists the long options '$long'"; failed=1; }
check "voredavodi --<TAB>" "$long" "$(complete_words _voredavodi "$tool" -- | sed 's/=$//')"
check "voredavodi --ver<TAB>" "--version" "$(complete_words _voredavodi "$tool" --ver)"
check "voredavodi fi<TAB> (bash's file names)" "" "$(complete_words _voredavodi "$tool" -r fi)"

# The stamper: its options ("  --output FILE ...") and the keys of --set
# (the lines after "Keys").
options=$("$stamper" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p' | LC_ALL=C sort)
keys=$("$stamper" --help | sed -n '/^Keys/,$s/^  \([a-z_][a-z_]*\) .*/\1=/p' | LC_ALL=C sort)
[ "$(echo "$options" | wc -l)" -ge 10 ] || { echo "FAIL: the stamper's help lists '$options'"; failed=1; }
[ "$(echo "$keys" | wc -l)" -eq 30 ] || { echo "FAIL: the stamper's help lists '$keys'"; failed=1; }
check "voredavodi-stamp --<TAB>" "$options" "$(complete_words _voredavodi_stamp "$stamper" --)"
check "voredavodi-stamp --from-<TAB>" "$(echo "$options" | grep '^--from-')" \
    "$(complete_words _voredavodi_stamp "$stamper" --from-)"
check "voredavodi-stamp --set <TAB>" "$keys" "$(complete_words _voredavodi_stamp "$stamper" --from-git --set '')"
check "voredavodi-stamp --set rel_<TAB>" "$(echo "$keys" | grep '^rel_')" \
    "$(complete_words _voredavodi_stamp "$stamper" --set rel_)"
check "voredavodi-stamp --set rel_type=<TAB>" "" "$(complete_words _voredavodi_stamp "$stamper" --set rel_type=)"
check "voredavodi-stamp --format <TAB>" "$(printf '1\n2\n3\n4')" \
    "$(complete_words _voredavodi_stamp "$stamper" --format '')"
check "voredavodi-stamp --from-raw -<TAB>" "-" "$(complete_words _voredavodi_stamp "$stamper" --from-raw -)"
for opt in --output --append --emit-cpp --symbol; do
    check "voredavodi-stamp $opt <TAB> (bash's file names, or nothing)" "" \
        "$(complete_words _voredavodi_stamp "$stamper" "$opt" '')"
done

# Both are registered for the program's name and its Windows name.
for name in voredavodi voredavodi.exe voredavodi-stamp voredavodi-stamp.exe; do
    complete -p "$name" >/dev/null 2>&1 || { echo "FAIL: no completion for $name"; failed=1; }
done
exit $failed
