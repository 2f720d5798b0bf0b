# Shared by scripts/run and scripts/test: install what is missing, then build.
set -euo pipefail

# UBRA_JOBS caps the parallel build and test jobs (default: every CPU).
build_jobs() { echo "${UBRA_JOBS:-$(nproc)}"; }

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local root missing=()
  root=$(repo_root)
  while read -r package; do
    case "$package" in ''|'#'*) continue ;; esac
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done < "$root/scripts/packages.txt"
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# build DIR [cmake options...]
build_tree() {
  local dir=$1; shift
  cmake -S "$(repo_root)" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(build_jobs)"
}
