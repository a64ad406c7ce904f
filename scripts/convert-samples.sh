#!/usr/bin/env bash
# The main job on a new machine: installs what the build needs, builds the console program,
# converts the bundled samples/ folder into an SQL dump file for the MariaDB server that setup
# installed, loads that dump into a throwaway server and prints each table's row count as the
# server reports it, then stops the server.
#   bash scripts/convert-samples.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tbmconv -j "$(nproc)"

# The dump is written for the installed server's version: today's statement form.
version=$(PATH="/usr/sbin:$PATH" mariadbd --version | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -n 1)
if [ -z "$version" ]; then
  echo "convert-samples: cannot tell the installed MariaDB server's version" >&2
  exit 1
fi
build/tbmconv --dump --src=samples --dest=samples.sql --mysqlv="$version"
echo "convert-samples: the dump of samples/ (for MariaDB $version) is in $(pwd)/samples.sql"

# shellcheck source=scripts/test-server.sh
source scripts/test-server.sh start
trap 'scripts/test-server.sh stop' EXIT
# The password through the environment, not the command line that the process list shows.
client() { MYSQL_PWD="$TBM_TEST_MYSQL_PASSWORD" mariadb --no-defaults --batch --skip-column-names "$@"; }
connection=(--host="$TBM_TEST_MYSQL_HOST" --port="$TBM_TEST_MYSQL_PORT" --user="$TBM_TEST_MYSQL_USER")
client "${connection[@]}" -e 'CREATE DATABASE samples'
client "${connection[@]}" samples < samples.sql
echo "convert-samples: loaded into a throwaway MariaDB $version server; rows per table there:"
for table in $(client "${connection[@]}" samples -e 'SHOW TABLES'); do
  count=$(client "${connection[@]}" samples -e "SELECT COUNT(*) FROM \`$table\`")
  printf '  %-12s %s\n' "$table" "$count"
done
