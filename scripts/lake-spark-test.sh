#!/usr/bin/env bash
# The lake on real engines: a Spark standalone cluster on loopback (and Trino, unless QXL_TRINO=0)
# running lake/tests/test_spark.py, in the lake's venv (scripts/lake-venv.sh), on logs recorded
# with the library given. Ivy's cache (delta-spark's Java package) and Trino's server are kept in
# CACHE between runs.
# Usage: scripts/lake-spark-test.sh LIBRARY READER WORKDIR VENV CACHE
# Exit 77 (a skip for CTest) when Java 17, the package index or Maven Central cannot be had; under
# CI=true, where CI installs every engine, that is a failure (exit 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
library=$1 reader=$2 work=$3 venv=$4 cache=$5
if [[ ! -x ${QXL_SPARK_JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}/bin/java ]]; then
  echo "lake Spark tests skipped: no Java 17 (openjdk-17-jre-headless; or set QXL_SPARK_JAVA_HOME)"
  [[ ${CI:-} == true ]] && { echo "(CI: a failure)"; exit 1; }
  exit 77
fi
"$root/scripts/lake-venv.sh" "$venv" || exit $?
rm -rf "$work"
mkdir -p "$work" "$cache"
export QUORXMLREADER_LIBRARY=$reader QXL_LIBRARY=$library QUORXMLLOGGER_LIBRARY=$library
export QXL_TEST_WORK=$work QXL_CACHE=$cache
export PYTHONPATH=$root/bindings/python  # the binding, for the driver and (inherited) the executors
exec "$venv/bin/python" "$root/lake/tests/test_spark.py"
