#!/usr/bin/env bash
# Keeps one direction through the desktop code. A section folder (Live, Setlist, Editor, History, Settings,
# Devices) includes only its own files, the shared widgets (Widgets/), the model (Model/), the setlist logic
# (SetlistCore/) and the libraries below; Widgets/ includes no section and not the shell; the shell (Shell/) is
# the one folder that includes the sections. Prints every include that crosses and exits 1 when there is one.
#
# Usage: scripts/check-desktop-includes.sh [desktop source folder]   (default: Sources/OrvantaMac)
set -euo pipefail
root="${1:-$(dirname "${BASH_SOURCE[0]}")/../Sources/OrvantaMac}"
if [ ! -d "$root" ]; then
    echo "check-desktop-includes: no folder $root" >&2
    exit 2
fi
sections=(Live Setlist Editor History Settings Devices)
# The folders of the desktop code an include may name; anything else (Model, SetlistCore, the libraries) is below.
upper=("${sections[@]}" Shell Widgets)

is_upper() {
    local f
    for f in "${upper[@]}"; do [ "$1" = "$f" ] && return 0; done
    return 1
}

crossings=0
for folder in "${sections[@]}" Widgets; do
    [ -d "$root/$folder" ] || continue
    while IFS= read -r -d '' file; do
        line_no=0
        while IFS= read -r line; do
            line_no=$((line_no + 1))
            [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]OrvantaMac/([^/\"\>]+)/ ]] || continue
            target="${BASH_REMATCH[1]}"
            is_upper "$target" || continue
            [ "$target" = "$folder" ] && continue
            [ "$folder" != Widgets ] && [ "$target" = Widgets ] && continue
            echo "${file#"$root"/}:$line_no: $folder includes $target: ${line#"${line%%[![:space:]]*}"}"
            crossings=$((crossings + 1))
        done <"$file"
    done < <(find "$root/$folder" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | sort -z)
done

if [ "$crossings" -gt 0 ]; then
    echo "check-desktop-includes: $crossings include(s) cross between desktop folders; move what both use to Widgets/" >&2
    exit 1
fi
echo "check-desktop-includes: no include crosses between desktop folders"
