# Sourced by the side-by-side scripts: builds `ravkor` of another commit in a temporary git
# worktree (Release) and removes the worktree again when the calling script ends. With
# BASELINE_RAVKOR set to a program already built, that one is used and nothing is built.
# Sets: baseline_ravkor (path of the built program).
build_baseline() {
  local commit=$1
  if [ -n "${BASELINE_RAVKOR:-}" ]; then
    baseline_dir=
    baseline_ravkor=$BASELINE_RAVKOR
    return
  fi
  baseline_dir=$(mktemp -d /tmp/ravkor-baseline.XXXXXX)
  trap 'git worktree remove --force "$baseline_dir" >/dev/null 2>&1 || true; rm -rf "$baseline_dir"' EXIT
  git worktree add --detach "$baseline_dir" "$commit" >/dev/null 2>&1
  cmake -S "$baseline_dir" -B "$baseline_dir/build" -DCMAKE_BUILD_TYPE=Release -DWERROR=ON \
        -DBUILD_TESTS=OFF >/dev/null
  cmake --build "$baseline_dir/build" --target ravkor -j 2 >/dev/null
  baseline_ravkor=$baseline_dir/build/runner/ravkor
}
