#!/usr/bin/env bash
# The whole test suite three times: a normal build (build/), an AddressSanitizer +
# UndefinedBehaviorSanitizer build (build-asan/) and a ThreadSanitizer build (build-tsan/), then
# the web player's browser tests (scripts/test-web.sh) and the browser extension's
# (scripts/test-extension.sh). Fails if any fails. The tests run under a
# virtual X server (xvfb-run) when there is one, so that the window tests also exercise the real
# window back end.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

# One X server per ctest run; without xvfb-run the tests that need a display skip themselves.
display=()
command -v xvfb-run >/dev/null && display=(xvfb-run -a -s "-screen 0 1024x768x24")

status=0
run() {
    local dir=$1
    shift
    echo "=== $dir: build"
    if ! bash scripts/build.sh "$dir" "$@"; then
        echo "=== $dir: BUILD FAILED"
        status=1
        return
    fi
    echo "=== $dir: tests"
    if ! (cd "$dir" && "${display[@]}" ctest --output-on-failure -j2); then
        echo "=== $dir: TESTS FAILED"
        status=1
    fi
}
run build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/platform/lsan.supp:print_suppressions=0 \
    run build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sound/tsan.supp \
    run build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSAN=ON -DBUILD_BENCHMARKS=OFF
# The web player in headless Chromium, against the plug-in of the normal build.
echo "=== web: build and browser tests"
if ! bash scripts/test-web.sh --build build; then
    echo "=== web: TESTS FAILED"
    status=1
fi
# The browser extension in headless Chromium and Firefox, with the web build just made.
echo "=== extension: build and browser tests"
if ! bash scripts/test-extension.sh --build build; then
    echo "=== extension: TESTS FAILED"
    status=1
fi
[ $status -eq 0 ] && echo "=== all test runs passed" || echo "=== some test runs failed"
exit $status
