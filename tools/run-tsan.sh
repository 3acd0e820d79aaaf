#!/usr/bin/env bash
# The window's tests under ThreadSanitizer, in a build tree of their own
# (default: build-tsan). Fails on any report; the reports are in $build/tsan/.
#
# Debian's Qt is not built for ThreadSanitizer. Accesses made inside Qt are
# therefore not watched (ignore_noninstrumented_modules), the project's own
# hand-offs through Qt's queues are announced (src/gui/app/WindowThread.h), and
# tests/support/tsan.supp names the two hand-offs left inside Qt's templates.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKETRA_TSAN=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target gui_tests program_end_tests ketramail-end-test
rm -rf "$build/tsan"
mkdir -p "$build/tsan"
# die_after_fork=0: the update starts its installer from a process with threads.
export TSAN_OPTIONS="log_path=$PWD/$build/tsan/report history_size=4 die_after_fork=0 \
ignore_noninstrumented_modules=1 suppressions=$PWD/tests/support/tsan.supp"
(cd "$build" && ctest -R '^(MainWindow|Dialogs|UpdateWindow|Rows/ProgramEnd)[.]' \
  --output-on-failure -j "$(nproc)")
if compgen -G "$build/tsan/report*" >/dev/null; then
  grep -h '^SUMMARY' "$build"/tsan/report* | sort | uniq -c | sort -rn
  echo "ThreadSanitizer reported races; see $build/tsan/" >&2
  exit 1
fi
echo "ThreadSanitizer: no reports"
