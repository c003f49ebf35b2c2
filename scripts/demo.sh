#!/usr/bin/env bash
# Sets everything up, builds the library and runs the example hosts.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
./build/examples/kpdemo

# A bundled BMP (BMP Suite, public domain: tests/data/bmp/LICENSE.md), loaded
# and saved back as BMP by the example converter, which prints the image.
sample=tests/data/bmp/g/rgb24.bmp
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
./build/examples/kpconvert "$sample" "$out/rgb24.bmp"
if cmp -s "$sample" "$out/rgb24.bmp"; then
  echo "kpconvert: $sample saved back byte for byte"
else
  echo "kpconvert: $sample saved back, bytes differ" >&2
  exit 1
fi

# The same sample made into thumbnails of other formats, then read back.
./build/examples/kpthumb "$sample" "$out/thumb.png" 64 gray
./build/examples/kpthumb "$sample" "$out/thumb.jpg" 254
./build/examples/kpconvert "$out/thumb.jpg" "$out/thumb.tif"
echo "kpthumb: wrote" $(cd "$out" && echo thumb.*)
