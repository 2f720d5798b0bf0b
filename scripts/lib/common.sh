# Shared by scripts/run and scripts/test: install what is missing, then build.
set -euo pipefail

# UBRA_JOBS caps the parallel build and test jobs (default: every CPU).
build_jobs() { echo "${UBRA_JOBS:-$(nproc)}"; }

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

# The Debian packages of scripts/packages.txt that are not installed.
missing_packages() {
  local package
  while read -r package; do
    case "$package" in ''|'#'*) continue ;; esac
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done < "$(repo_root)/scripts/packages.txt"
}

# Installs the missing packages as root: directly when this is root, else
# through sudo. Without either, or when that fails, it says what root must run
# and stops.
install_packages() {
  local missing
  missing=$(missing_packages | tr '\n' ' ')
  missing=${missing% }
  [ -n "$missing" ] || return 0
  local line="apt-get update && apt-get install -y --no-install-recommends $missing"
  local runner=()
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "missing packages: $missing" >&2
      echo "neither root nor sudo: run this as root, then try again:" >&2
      echo "  $line" >&2
      exit 1
    fi
    runner=(sudo)
  fi
  echo "installing: $missing"
  # shellcheck disable=SC2086 # one word per package
  if ! "${runner[@]}" apt-get update -q ||
     ! "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing; then
    echo "the packages could not be installed: run this as root, then try again:" >&2
    echo "  $line" >&2
    exit 1
  fi
}

# build DIR [cmake options...]: configures DIR once (a configured folder keeps
# its options and configures itself again when a CMakeLists.txt changes),
# then builds it.
build_tree() {
  local dir=$1; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$(repo_root)" -B "$dir" -G Ninja "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$(build_jobs)"
}
