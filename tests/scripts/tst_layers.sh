#!/usr/bin/env bash
# Fails when a layer includes a layer above it. From the bottom: base, platform,
# app, the rooms (login store registry mainwin retrieve compose settings), and
# main.cpp on top. A layer may include itself and any layer below it.
set -uo pipefail
src="${1:?usage: tst_layers.sh SRC_DIR}"
cd "$src" || exit 2

rooms="login store registry mainwin retrieve compose settings"
# allowed includes per layer: folders of src/ (a room may include every room)
allowed_base="base"
allowed_platform="base platform"
allowed_app="base platform app"
allowed_rooms="base platform app $rooms"

bad=0
check() {
    local layer_dir="$1" allowed="$2"
    [ -d "$layer_dir" ] || { echo "missing layer folder: $layer_dir"; bad=1; return; }
    while IFS= read -r hit; do
        file="${hit%%:*}"
        rest="${hit#*:}"; line="${rest%%:*}"
        target=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^/">]+)\/.*/\1/' <<<"$rest")
        [ -d "$target" ] || continue # a library's or a file's own folder, not one of src/
        case " $allowed " in
            *" $target "*) ;;
            *) echo "$file:$line: $layer_dir may not include $target/: $(sed -E 's/^[0-9]+://' <<<"$rest")"; bad=1 ;;
        esac
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^/">]+/' "$layer_dir" --include='*.h' --include='*.cpp' \
             | sed -E 's/^([^:]+):/\1:/')
}

check base "$allowed_base"
check platform "$allowed_platform"
check app "$allowed_app"
for r in $rooms; do check "$r" "$allowed_rooms"; done

# Every folder of src/ is one of the layers above.
for d in */; do
    d="${d%/}"
    case " base platform app $rooms " in
        *" $d "*) ;;
        *) echo "src/$d is in no layer: add it to tests/scripts/tst_layers.sh"; bad=1 ;;
    esac
done

[ "$bad" -eq 0 ] && echo "layers: every include points down"
exit "$bad"
