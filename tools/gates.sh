#!/usr/bin/env bash
# Runs Quillfen's memory gates on a source tree and says which passed.
#
#   tools/gates.sh [-s SOURCE_DIR] [-k] GATE...
#
# GATE is one of
#   tests      the test suite (tools/run-tests.R)
#   gctorture  the small workload under gctorture(TRUE) (tools/gctorture.R)
#   valgrind   the full workload under valgrind's memcheck (tools/memcheck.R)
#   sanitize   the package built with AddressSanitizer and UndefinedBehaviorSanitizer,
#              R run with the sanitizer runtime preloaded, leaks not checked: the
#              test suite, then the full workload (tools/run-tests.R and
#              tools/memcheck.R on that build); a fault they see ends R at once
#              with a report and a non-zero status
# Every build goes into a private library under a temporary directory; the
# system library is never touched. Each gate's output goes to a log in that
# directory (kept with -k, or when a gate fails), and one line per gate says
# "GATE passed|failed SECONDS". The exit status is non-zero when a gate failed.
set -uo pipefail

src=.
keep=0
while getopts "s:k" opt; do
  case $opt in
    s) src=$OPTARG ;;
    k) keep=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-s SOURCE_DIR] [-k] tests|gctorture|valgrind|sanitize..." >&2; exit 2; }
src=$(cd "$src" && pwd)
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
VALGRIND=${VALGRIND:-valgrind --error-exitcode=1 --leak-check=no}
# A fault can make a gate hang; past this many seconds it counts as failed.
limit="timeout --kill-after=30 ${GATE_TIMEOUT:-1500}"
work=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-gates.XXXXXX")

# Builds the sources into $work/lib-NAME, with the Makevars file given (or
# none) and any further options of R CMD INSTALL.
install_into() {
  local name=$1 makevars=${2:-/dev/null} lib="$work/lib-$1"
  shift $(($# < 2 ? $# : 2))
  [ -d "$lib" ] && return 0
  mkdir -p "$lib"
  # A copy, so that the objects of one build never end up in another.
  mkdir -p "$work/src-$name"
  (cd "$src" && tar --exclude=.git --exclude='*.o' --exclude='*.so' -cf - .) |
    (cd "$work/src-$name" && tar -xf -)
  R_MAKEVARS_USER=$makevars "$R" CMD INSTALL --preclean --no-multiarch \
    --library="$lib" "$@" "$work/src-$name" > "$work/install-$name.log" 2>&1 || {
    echo "building for $name failed: see $work/install-$name.log" >&2
    return 1
  }
}

sanitizer_makevars() {
  local flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
  cat > "$work/sanitize.mk" <<EOF
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
EOF
  echo "$work/sanitize.mk"
}

# Runs an R script on the sanitized build, with the sanitizers' runtime.
sanitized() {
  LD_PRELOAD="$(gcc -print-file-name=libasan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    QUILLFEN_LIB="$work/lib-sanitize" $limit "$RSCRIPT" "$@"
}

run_gate() {
  local gate=$1
  case $gate in
    tests)
      (cd "$src" && $limit "$RSCRIPT" tools/run-tests.R) ;;
    gctorture)
      install_into plain && (cd "$src" && QUILLFEN_LIB="$work/lib-plain" $limit "$RSCRIPT" tools/gctorture.R) ;;
    valgrind)
      install_into plain &&
        (cd "$src" && QUILLFEN_LIB="$work/lib-plain" $limit "$R" -d "$VALGRIND" --vanilla -f tools/memcheck.R) ;;
    sanitize)
      # R CMD INSTALL cannot load the build: it runs without the runtime.
      install_into sanitize "$(sanitizer_makevars)" --no-test-load &&
        (cd "$src" && sanitized tools/run-tests.R && sanitized tools/memcheck.R) ;;
    *)
      echo "unknown gate: $gate" >&2
      return 2 ;;
  esac
}

status=0
for gate in "$@"; do
  started=$(date +%s)
  if (run_gate "$gate") > "$work/$gate.log" 2>&1; then
    echo "$gate passed $(($(date +%s) - started))"
  else
    echo "$gate failed $(($(date +%s) - started)) (log: $work/$gate.log)"
    status=1
    keep=1
  fi
done
if [ $keep = 0 ]; then rm -rf "$work"; fi
exit $status
