#!/usr/bin/env bash
# Shows that the gates work: seeds one memory fault at a time into a copy of
# the sources, runs the gates on each copy, and prints which gate caught which
# fault. An unseeded copy runs first and must pass every gate.
#
#   tools/seed-faults.sh [-j JOBS] [-g "GATE..."] [SEED_ID...]
#   tools/seed-faults.sh --check-anchors
#
# --check-anchors  only checks that every seed's anchor is in the sources,
#                  exactly once, and fails loudly when one is not (CI runs it)
# -j  how many copies are checked at once (default 3; each takes one core)
# -g  the gates (default "tests gctorture valgrind sanitize", see tools/gates.sh)
# The exit status is non-zero when the unseeded copy fails a gate, when a seed
# is caught by no gate, or when a seed's anchor is not in the sources.
#
# The seeds. Each is a one-line patch: the exact text of one line in FILE (the
# anchor, found exactly once) and what replaces it. When the sources change,
# re-anchor the seed on the line that does the same job now.
#    ID             FILE              WHAT THE FAULT IS
#                   ANCHOR
#                   REPLACEMENT
seeds() {
  seed stale-stack src/walk.h "the walk writes its path into a block it has filled" \
    '      block = blocks.get(++block_index);' \
    '      blocks.get(++block_index);'
  seed short-array src/buffers.h "a result array grown one slot short" \
    '    items_ = static_cast<T*>(grow_buffer(items_, capacity, sizeof(T)));' \
    '    items_ = static_cast<T*>(grow_buffer(items_, capacity - 1, sizeof(T)));'
  seed labels-unprotected src/routines.cpp "the label result left unprotected" \
    '    PROTECT(labels);' \
    '    PROTECT(R_NilValue);'
  seed store-unpreserved src/frame.cpp "the object store not protected once it has grown" \
    '    R_PreserveObject(grown);' \
    '    (void)grown;'
  seed kept-unprotected src/frame.cpp "the object being kept not protected while the store grows" \
    '    PROTECT(x);' \
    '    PROTECT(R_NilValue);'
  seed list-not-kept src/frame.cpp "a converted list not kept alive" \
    '  pool.keep(call.result);' \
    '  (void)pool;'
  seed heights-not-kept src/frame.cpp "coerced cut heights not kept alive" \
    '      pool.keep(out);' \
    '      (void)pool;'
  seed clusters-not-kept src/membership.cpp "the membership result not kept alive" \
    '  pool.keep(out);' \
    '  (void)pool;'
  seed label-not-kept src/membership.cpp "the label of a by-reference leaf not kept alive" \
    '      if (shared_by_reference(TYPEOF(leaf))) pool.keep(label);' \
    '      (void)leaf;'
  seed method-result-not-kept src/segments.cpp "a label's as.character() result not kept alive" \
    '    pool.keep(out);' \
    '    (void)out;'
  seed segments-not-kept src/segments.cpp "the segments result not kept alive" \
    '  pool.keep(out);' \
    '  (void)pool;'
  seed node-unprotected src/as_dendrogram.cpp "a converted node left unprotected while its attributes are made" \
    '    SEXP node = PROTECT(Rf_allocVector(VECSXP, 2));' \
    '    SEXP node = Rf_allocVector(VECSXP, 2); PROTECT(R_NilValue);'
}

set -uo pipefail
cd "$(dirname "$0")/.."
jobs=3
gates="tests gctorture valgrind sanitize"
check_only=0
if [ "${1:-}" = --check-anchors ]; then
  check_only=1
  shift
fi
while getopts "j:g:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    g) gates=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
wanted=" $* "
work=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-seeds.XXXXXX")

copy_sources() {
  mkdir -p "$1"
  tar --exclude=.git --exclude='*.o' --exclude='*.so' -cf - . | (cd "$1" && tar -xf -)
}

# Replaces the one line ANCHOR of FILE under DIR by REPLACEMENT; fails loudly
# when the anchor is missing or not unique.
apply_seed() {
  local dir=$1 file=$2 anchor=$3 replacement=$4
  local count
  count=$(grep -cxF -- "$anchor" "$dir/$file" 2> /dev/null)
  if [ "$count" != 1 ]; then
    echo "seed anchor found ${count:-0} times (must be once) in $file: $anchor" >&2
    return 1
  fi
  ANCHOR=$anchor REPLACEMENT=$replacement awk '
    $0 == ENVIRON["ANCHOR"] { print ENVIRON["REPLACEMENT"]; next } { print }
  ' "$dir/$file" > "$dir/$file.seeded" && mv "$dir/$file.seeded" "$dir/$file"
}

ids=()
declare -A files anchors replacements descriptions
seed() {
  if [ "$wanted" != "  " ] && [[ $wanted != *" $1 "* ]]; then return; fi
  ids+=("$1")
  files[$1]=$2
  descriptions[$1]=$3
  anchors[$1]=$4
  replacements[$1]=$5
}
seeds

# Every anchor is checked before any gate runs: each must be in its file
# exactly once.
missing=0
for id in "${ids[@]}"; do
  count=$(grep -cxF -- "${anchors[$id]}" "${files[$id]}" 2> /dev/null)
  if [ "${count:-0}" != 1 ]; then
    echo "seed $id: anchor found ${count:-0} times (must be once) in ${files[$id]}:" >&2
    echo "  ${anchors[$id]}" >&2
    missing=1
  fi
done
[ $missing = 0 ] || { echo "seed-faults: re-anchor the seeds above" >&2; exit 1; }
if [ $check_only = 1 ]; then
  rm -rf "$work"
  echo "seed-faults: all ${#ids[@]} anchors found"
  exit 0
fi

check_copy() {
  local id=$1 dir="$work/$1"
  copy_sources "$dir"
  if [ "$id" != none ]; then
    apply_seed "$dir" "${files[$id]}" "${anchors[$id]}" "${replacements[$id]}" || return 1
  fi
  # The copy's own driver: bash reads a script as it runs it, so one that is
  # edited meanwhile must not be the one running.
  # shellcheck disable=SC2086
  bash "$dir/tools/gates.sh" -s "$dir" $gates > "$work/$id.gates" 2>&1
  return 0
}

running=0
for id in none "${ids[@]}"; do
  check_copy "$id" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '| seed | fault |'
for gate in $gates; do printf ' %s |' "$gate"; done
printf '\n|---|---|'
for gate in $gates; do printf -- '---|'; done
printf '\n'
for id in none "${ids[@]}"; do
  if [ "$id" = none ]; then description="(none: the sources as they are)"; else description=${descriptions[$id]}; fi
  printf '| %s | %s |' "$id" "$description"
  caught=0
  for gate in $gates; do
    line=$(grep -E "^$gate (passed|failed) " "$work/$id.gates" | head -n 1)
    seconds=$(echo "$line" | awk '{ print $3 }')
    case $line in
      "$gate failed"*) printf ' caught (%ss) |' "$seconds"; caught=1 ;;
      "$gate passed"*) printf ' missed (%ss) |' "$seconds" ;;
      *) printf ' not run |' ;;
    esac
  done
  printf '\n'
  if [ "$id" = none ] && [ $caught = 1 ]; then
    echo "seed-faults: the unseeded sources fail a gate (see $work/none.gates)" >&2
    status=1
  elif [ "$id" != none ] && [ $caught = 0 ]; then
    status=1
  fi
done
echo "logs: $work"
[ $status = 0 ] || echo "seed-faults: a gate failed without a seed, or a seed was caught by no gate" >&2
exit $status
