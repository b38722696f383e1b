#!/usr/bin/env bash
# Draws the toolbar's image strips (bitmaps 128 and 147: eight 24 x 24
# images, normal and disabled) into browser/resources/ with ImageMagick.
# Background RGB(212, 208, 200) is the strips' transparent colour.
# Buttons in order: Connect, Disconnect, Password, Copy, Paste, Delete,
# Refresh, View mode.
set -euo pipefail
OUT=${1:-$(cd "$(dirname "$0")/.." && pwd)/browser/resources}
BG='rgb(212,208,200)'
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# cloud X: a storage cloud whose cell starts at x = X.
cloud() {
    local x=$1 fill=$2
    echo "fill $fill stroke #1d3f73 stroke-width 1
          circle $((x+8)),13 $((x+8)),8 circle $((x+15)),11 $((x+15)),5
          circle $((x+18)),15 $((x+18)),11
          stroke none rectangle $((x+5)),13 $((x+19)),18
          stroke #1d3f73 line $((x+4)),19 $((x+20)),19"
}

DRAW=(
  # 0 Connect: a cloud and a green arrow going in.
  "$(cloud 0 '#6fa8dc')
   fill #2e9d2e stroke #1b5e1b stroke-width 1 polygon 3,1 9,1 9,-1 13,3 9,7 9,5 3,5"
  # 1 Disconnect: a pale cloud crossed out in red.
  "$(cloud 24 '#b7cde3')
   stroke #c62828 stroke-width 3 line 29,3 43,21 line 43,3 29,21"
  # 2 Password: a golden key.
  "fill none stroke #8a6d0b stroke-width 3 circle 55,12 55,7
   stroke #c9a227 stroke-width 2 circle 55,12 55,7
   fill #c9a227 stroke #8a6d0b stroke-width 1 rectangle 59,11 69,13
   rectangle 64,13 66,17 rectangle 67,13 69,16"
  # 3 Copy: two pages.
  "fill white stroke #404040 stroke-width 1 rectangle 75,2 87,17
   stroke #9e9e9e line 77,6 85,6 line 77,9 85,9 line 77,12 83,12
   fill white stroke #404040 rectangle 81,7 93,22
   stroke #9e9e9e line 83,11 91,11 line 83,14 91,14 line 83,17 89,17"
  # 4 Paste: a clipboard with a page.
  "fill #a1662f stroke #5d3a1a stroke-width 1 roundrectangle 99,3 115,22 2,2
   fill #cfcfcf stroke #505050 rectangle 103,1 111,5
   fill white stroke #404040 rectangle 103,8 117,22
   stroke #9e9e9e line 105,12 115,12 line 105,15 115,15 line 105,18 113,18"
  # 5 Delete: a red cross.
  "stroke #b71c1c stroke-width 5 stroke-linecap round line 125,5 139,19 line 139,5 125,19
   stroke #ef5350 stroke-width 2 line 125,5 139,19 line 139,5 125,19"
  # 6 Refresh: a green circular arrow.
  "fill none stroke #2e7d32 stroke-width 3 arc 148,4 164,20 300,200
   fill #2e7d32 stroke none polygon 161,1 167,9 158,10"
  # 7 View mode: four tiles.
  "fill #3d85c6 stroke #1d3f73 stroke-width 1 rectangle 172,3 181,11 rectangle 184,3 193,11
   rectangle 172,14 181,22 rectangle 184,14 193,22
   fill white stroke none rectangle 174,5 179,7 rectangle 186,5 191,7
   rectangle 174,16 179,18 rectangle 186,16 191,18"
)

convert -size 192x24 "xc:none" "$WORK/art.png"
for d in "${DRAW[@]}"; do
    convert "$WORK/art.png" -draw "$d" "$WORK/art.png"
done
# Normal: the art on the transparent colour. Disabled: the same shapes grey
# and faded, with a white emboss below them.
convert -size 192x24 "xc:$BG" "$WORK/art.png" -composite -type TrueColor "PNG24:$OUT/bitmap128.png"
convert "$WORK/art.png" -channel RGB -fill white -colorize 100 +channel "$WORK/white.png"
convert "$WORK/art.png" -colorspace Gray -channel RGB -level 0%,60% +level 35%,75% +channel "$WORK/grey.png"
convert -size 192x24 "xc:$BG" \( "$WORK/white.png" -geometry +1+1 \) -composite \
    "$WORK/grey.png" -composite -type TrueColor "PNG24:$OUT/bitmap147.png"
echo "wrote $OUT/bitmap128.png and $OUT/bitmap147.png"
