#!/usr/bin/env bash
# Sets everything up, builds the library and runs the example host.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
./build/examples/kpdemo
