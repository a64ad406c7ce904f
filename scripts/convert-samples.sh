#!/usr/bin/env bash
# The main job on a new machine: installs what the build needs, builds the console program and
# converts the bundled samples/ folder into an SQL dump file.
#   bash scripts/convert-samples.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tbmconv -j "$(nproc)"
build/tbmconv --dump --src=samples --dest=samples.sql
echo "convert-samples: the dump of samples/ is in $(pwd)/samples.sql"
