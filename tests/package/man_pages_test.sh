#!/usr/bin/env bash
# The man pages render without a warning, and each names every option that
# its program's help text lists (and the stamper's page every key of
# --set), so that the page cannot fall behind the program.
# usage: man_pages_test.sh MAN_DIR TOOL STAMPER
set -uo pipefail
man=$1 tool=$2 stamper=$3
failed=0

# The first word of each help line that begins with an option, after the
# tool's "Options:" label: "-n", "--from-raw".
options_of() {
    sed -n 's/^ *\(Options: *\)\{0,1\}\(--\{0,1\}[A-Za-z0-9][A-Za-z0-9-]*\).*/\2/p' | LC_ALL=C sort -u
}

# usage: check_page PAGE OPTIONS WORDS: each option must stand on a line
# that begins with an option (an entry of an option list, such as
# "--emit-cpp file --symbol name"), each other word anywhere.
check_page() {
    local page=$man/$1.1 options=$2 words=$3
    local warnings text terms missing=""
    warnings=$(groff -man -ww -z "$page" 2>&1) || warnings="groff failed: $warnings"
    if [ -n "$warnings" ]; then
        echo "FAIL: $page renders with warnings:"
        echo "$warnings" | sed 's/^/  /'
        failed=1
    fi
    # Plain text on lines long enough that no option is hyphenated or broken.
    text=$(groff -man -Tascii -P-cbou -rLL=2000n -rHY=0 "$page" 2>/dev/null)
    terms=$(grep -E '^ *-' <<<"$text")
    for word in $options; do
        grep -Eq -- "(^|[^-A-Za-z0-9_])$word([^-A-Za-z0-9_]|\$)" <<<"$terms" || missing+=" $word"
    done
    for word in $words; do
        grep -Eq -- "(^|[^-A-Za-z0-9_])$word([^-A-Za-z0-9_]|\$)" <<<"$text" || missing+=" $word"
    done
    if [ -n "$missing" ]; then
        echo "FAIL: $page does not name:$missing"
        failed=1
    fi
}

tool_options=$("$tool" -h | options_of)
stamper_options=$("$stamper" --help | options_of)
keys=$("$stamper" --help | sed -n '/^Keys/,$s/^  \([a-z_][a-z_]*\) .*/\1/p')
[ "$(echo "$tool_options" | wc -l)" -ge 9 ] || { echo "FAIL: the tool's help lists '$tool_options'"; failed=1; }
[ "$(echo "$stamper_options" | wc -l)" -ge 10 ] || { echo "FAIL: the stamper's help lists '$stamper_options'"; failed=1; }
[ "$(echo "$keys" | wc -l)" -eq 30 ] || { echo "FAIL: the stamper's help lists the keys '$keys'"; failed=1; }

check_page voredavodi "$tool_options" ""
check_page voredavodi-stamp "$stamper_options" "$keys"
exit $failed
