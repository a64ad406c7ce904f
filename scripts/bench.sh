#!/usr/bin/env bash
# Builds the benchmarks (build/, RelWithDebInfo), generates the large tables at 100,000 and
# 1,000,000 records and reads each through the driver. Compare the peak memory of the two
# sizes: it must not grow with the table. The data goes to build/bench-data (about 400 MB).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBM_BENCH=ON >/dev/null
cmake --build build --target gen_tables bench_dbf_read -j "$(nproc)"
data=build/bench-data
for records in 100000 1000000; do
  dir=$data/$records
  if [ ! -f "$dir/big_vfp.dbf" ]; then
    build/bench/gen_tables "$dir" "$records"
  fi
  for table in big_dbase3 big_vfp; do
    build/bench/bench_dbf_read "$dir/$table.dbf"
  done
done
