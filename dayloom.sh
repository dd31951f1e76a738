#!/usr/bin/env bash
# One entry point for users and CI.
#   ./dayloom.sh test      install what is missing, build, run every test
#   ./dayloom.sh sanitize  the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   ./dayloom.sh tsan      the same under ThreadSanitizer (built with clang)
#   ./dayloom.sh fuzz [s]  build the fuzzers with clang and run each for s seconds (default 60)
#   ./dayloom.sh fuzz s large  the codec's fuzzers from the reference encoder's large streams
#   ./dayloom.sh bench     build and run the benchmarks
#   ./dayloom.sh run       build the helper and open its window (needs a display)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 4)

install_packages() {
  local missing=()
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done < debian-packages.txt
  if ((${#missing[@]})); then
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo=sudo
    if [[ "${DAYLOOM_APT_UPDATED:-}" != 1 ]]; then $sudo apt-get update; fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
}

build() { # build <dir> [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
}

run_tests() { # run_tests <dir>
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600
}

case "${1:-test}" in
  test)
    install_packages
    build build
    run_tests build
    ;;
  sanitize)
    install_packages
    build build-sanitize -DDAYLOOM_SANITIZE=ON -DDAYLOOM_BENCHMARKS=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests build-sanitize
    ;;
  tsan)
    # clang, so that this build also checks the lock annotations and stops at a breach of them.
    # The libraries' own tests only: the helper's lean on Qt, which is not built for the race
    # detector. Each test runs as its own process (one ctest entry per test), so they run side by
    # side like the plain build's.
    install_packages
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-Werror=thread-safety -DDAYLOOM_TSAN=ON \
      -DDAYLOOM_BENCHMARKS=OFF -DDAYLOOM_HELPER=OFF
    cmake --build build-tsan -j "$jobs" --target PlatformTests EventKitTests DayloomCoreTests
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/Tests/tsan-suppressions.txt" \
      ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 \
      -L '^(PlatformTests|EventKitTests|DayloomCoreTests)$'
    ;;
  fuzz)
    # fuzz [seconds] [large]: each harness starts from its own small seeds under
    # Tests/Fuzz/seeds/<name>, with the flags of Tests/Fuzz/seeds/<name>.flags (such as a -max_len
    # that fits them), so that its inputs stay quick. "large" instead runs the codec's harnesses
    # from the reference encoder's whole streams (up to a megabyte each): a slower, rarer run.
    install_packages
    seconds=${2:-60}
    scope=${3:-small}
    [[ "$scope" == small || "$scope" == large ]] || { echo "usage: $0 fuzz [seconds] [large]" >&2; exit 2; }
    build build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDAYLOOM_FUZZ=ON \
      -DDAYLOOM_BENCHMARKS=OFF -DDAYLOOM_TESTS=OFF
    for fuzzer in build-fuzz/Tests/Fuzz/fuzz_*; do
      [[ -x "$fuzzer" ]] || continue
      name=$(basename "$fuzzer")
      seeds=()
      flags=()
      if [[ "$scope" == large ]]; then
        [[ "$name" == fuzz_lzfse_* ]] || continue
        corpus="build-fuzz/corpus-large/$name"
        seeds+=(Tests/fixtures/lzfse)
      else
        corpus="build-fuzz/corpus/$name"
        seed_dir="Tests/Fuzz/seeds/${name#fuzz_}"
        [[ -d "$seed_dir" ]] && seeds+=("$seed_dir")
        [[ -f "$seed_dir.flags" ]] && read -r -a flags < "$seed_dir.flags"
      fi
      mkdir -p "$corpus"
      echo "== $name for ${seconds}s"
      log="build-fuzz/$name.log"
      if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
          -artifact_prefix="build-fuzz/$name-" "${flags[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "$name found a fault; the input is under build-fuzz/$name-*" >&2
        exit 1
      fi
      grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
    done
    ;;
  bench)
    install_packages
    build build
    for b in build/Benchmarks/*Benchmark; do [[ -x "$b" ]] && "$b"; done
    ;;
  run)
    if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
      cat >&2 <<'EOF_DISPLAY'
The helper opens a window, and there is no display here (DISPLAY is not set).
Run this from a terminal of a desktop session, or give it a virtual display:
  apt-get install -y xvfb && xvfb-run -a ./dayloom.sh run
EOF_DISPLAY
      exit 1
    fi
    install_packages
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build -j "$jobs" --target DayloomHelper
    # The helper runs from its bundle, where it finds its icon and the marker that proves the
    # bundle its own.
    exec build/DayloomHelper.app/DayloomHelper
    ;;
  *)
    echo "usage: $0 test|sanitize|tsan|fuzz [seconds] [large]|bench|run" >&2
    exit 2
    ;;
esac
