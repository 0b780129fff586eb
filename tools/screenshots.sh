#!/usr/bin/env bash
# tools/screenshots.sh OUT_DIR: one PNG per screen of the window, in the light and dark palettes:
#   welcome, main, search, search-filters, contacts, import-info, about, transcript, transcript-hit,
#   selection, export-sheet-selection, export-sheet-range, export-sheet-all, the conversation of every
#   kind of message (kinds-start, kinds-end with details open, kinds-reply-jump, kinds-history),
#   empty-chat, orphans, search-emoji, search-cjk, search-cjk-open, search-apostrophe,
#   search-apostrophe-open, search-punctuation, search-many-words, search-failed (and each with
#   -dark), and the transcript's conversation exported as transcript.pdf / transcript-dark.pdf (the
#   kinds one as kinds.pdf) to lay beside them.
# Builds nothing: it runs the built programs (build/bin, or $TROVANE_BUILD_DIR/bin) under Xvfb, each
# run on a fresh copy of the demo library, so it can be rerun at will. Needs xvfb (xvfb-run).
set -euo pipefail

out="${1:?usage: tools/screenshots.sh OUT_DIR}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TROVANE_BUILD_DIR:-$here/build}"
shots="$build/bin/trovane-screenshots"
demo="$build/demo/home"
[ -x "$shots" ] || { echo "missing $shots: build first (cmake --build build)" >&2; exit 1; }
[ -f "$demo/Library/Messages/chat.db" ] || { echo "missing demo library: cmake --build build --target demo" >&2; exit 1; }
mkdir -p "$out"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for scheme in light dark; do
    home="$work/$scheme"
    mkdir -p "$home"
    cp -r "$demo/." "$home/"
    suffix=""
    [ "$scheme" = dark ] && suffix="-dark"
    mkdir -p "$work/runtime-$scheme" && chmod 700 "$work/runtime-$scheme"
    HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$work/runtime-$scheme" \
        TROVANE_COLOR_SCHEME="$scheme" \
        xvfb-run -a -s "-screen 0 1280x800x24" "$shots" "$out" "$suffix"
done
