#!/usr/bin/env bash
# The check that keeps one direction through the desktop code, run on a small planted tree: the clean tree
# passes; each include that crosses between desktop folders, in any of the forms an include line takes, fails
# and is named; the includes a folder may make pass. Then the real desktop code passes.
#
# Usage: DesktopIncludesTest.sh <check script> <desktop source folder>
set -uo pipefail
check="$1"
real="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One file per folder, including only what it may.
plant() {
    local root="$1" folder
    for folder in Live Setlist Editor History Settings Devices Shell Widgets Model SetlistCore; do
        mkdir -p "$root/$folder"
        printf '#pragma once\n\n#include "OrvantaMac/Model/AppModel.hpp"\n\n#include <QWidget>\n' \
            >"$root/$folder/${folder}Part.hpp"
        printf '#include "OrvantaMac/%s/%sPart.hpp"\n\n#include <vector>\n' "$folder" "$folder" \
            >"$root/$folder/${folder}Part.cpp"
    done
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

plant "$work/clean"
if ! out="$("$check" "$work/clean" 2>&1)"; then
    fail "the clean tree is refused: $out"
fi

# file | line appended to it | whether the check passes
cases=(
    'Live/LivePart.cpp|#include "OrvantaMac/Setlist/SetlistCard.hpp"|fail'
    'Settings/SettingsPart.hpp|#include <OrvantaMac/Editor/EditorPart.hpp>|fail'
    'Setlist/SetlistPart.cpp|    #include "OrvantaMac/Live/LivePart.hpp"|fail'
    'History/HistoryPart.cpp|  #  include "OrvantaMac/Shell/MainView.hpp"|fail'
    'Devices/DevicesPart.hpp|#include<OrvantaMac/Shell/ShellPart.hpp>|fail'
    'Editor/EditorPart.cpp|	#include "OrvantaMac/Devices/DevicesPart.hpp"|fail'
    'Widgets/WidgetsPart.hpp|#include "OrvantaMac/Live/LivePart.hpp"|fail'
    'Widgets/WidgetsPart.cpp|   #include <OrvantaMac/Settings/SettingsPart.hpp>|fail'
    'Widgets/WidgetsPart.cpp|#include "OrvantaMac/Shell/ShellPart.hpp"|fail'
    'Widgets/WidgetsPart.hpp|  # include <OrvantaMac/Shell/ShellPart.hpp>|fail'
    'Live/LivePart.cpp|#include "OrvantaMac/Live/LiveView.hpp"|pass'
    'Setlist/SetlistPart.cpp|#include "OrvantaMac/Widgets/WidgetsPart.hpp"|pass'
    'Settings/SettingsPart.hpp|  #include <OrvantaMac/Widgets/WidgetsPart.hpp>|pass'
    'Editor/EditorPart.cpp|#include "OrvantaMac/Model/ModelPart.hpp"|pass'
    'History/HistoryPart.cpp|#include "OrvantaMac/SetlistCore/SetlistCorePart.hpp"|pass'
    'Devices/DevicesPart.cpp|#include "OVDesign/OV.hpp"|pass'
    'Widgets/WidgetsPart.cpp|#include "OrvantaMac/Widgets/WidgetsPart.hpp"|pass'
    'Widgets/WidgetsPart.cpp|#include <OrvantaMac/Model/ModelPart.hpp>|pass'
    'Shell/ShellPart.cpp|#include "OrvantaMac/Live/LivePart.hpp"|pass'
    'Shell/ShellPart.cpp|#include <OrvantaMac/Setlist/SetlistPart.hpp>|pass'
    'Live/LivePart.cpp|// #include "OrvantaMac/Setlist/SetlistPart.hpp"|pass'
)
n=0
for c in "${cases[@]}"; do
    n=$((n + 1))
    IFS='|' read -r file line expected <<<"$c"
    tree="$work/case$n"
    cp -R "$work/clean" "$tree"
    printf '%s\n' "$line" >>"$tree/$file"
    out="$("$check" "$tree" 2>&1)"
    status=$?
    if [ "$expected" = pass ]; then
        [ "$status" -eq 0 ] || fail "$file: '$line' is refused (status $status): $out"
    else
        [ "$status" -eq 1 ] || fail "$file: '$line' is let through (status $status)"
        # The refusal names the file and the line.
        case "$out" in
        *"$file:"*) ;;
        *) fail "$file: '$line' is refused without naming the file: $out" ;;
        esac
    fi
done

if ! out="$("$check" "$real" 2>&1)"; then
    fail "the desktop code has includes that cross: $out"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s) in $((n + 2)) trees"
    exit 1
fi
echo "all $((n + 2)) trees checked as expected"
