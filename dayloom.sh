#!/usr/bin/env bash
# One entry point for users and CI.
#   ./dayloom.sh test      install what is missing, build, run every test
#   ./dayloom.sh sanitize  the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   ./dayloom.sh fuzz [s]  build the fuzzers with clang and run each for s seconds (default 60)
#   ./dayloom.sh bench     build and run the benchmarks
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
  fuzz)
    install_packages
    seconds=${2:-60}
    build build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDAYLOOM_FUZZ=ON \
      -DDAYLOOM_BENCHMARKS=OFF -DDAYLOOM_TESTS=OFF
    for fuzzer in build-fuzz/Tests/Fuzz/fuzz_*; do
      [[ -x "$fuzzer" ]] || continue
      name=$(basename "$fuzzer")
      corpus="build-fuzz/corpus/$name"
      mkdir -p "$corpus"
      # The codec starts from the reference encoder's streams; the others from seeds of their own.
      seeds=()
      case "$name" in
        fuzz_lzfse_*) seeds+=(Tests/fixtures/lzfse) ;;
        *) [[ -d "Tests/Fuzz/seeds/${name#fuzz_}" ]] && seeds+=("Tests/Fuzz/seeds/${name#fuzz_}") ;;
      esac
      echo "== $name for ${seconds}s"
      log="build-fuzz/$name.log"
      if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
          -artifact_prefix="build-fuzz/$name-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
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
  *)
    echo "usage: $0 test|sanitize|fuzz [seconds]|bench" >&2
    exit 2
    ;;
esac
