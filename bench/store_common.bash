# Shared by the chat-store benchmark scripts: builds one bench/<name>.cpp against a build's
# static libraries into <build>/bench-bin/<name>. Usage: store_build_program <build> <name>
. "$(dirname "${BASH_SOURCE[0]}")/common.bash"

store_build_program() {
  local build="$1" name="$2" root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  mkdir -p "$build/bench-bin"
  g++ -std=c++20 -O2 -DASIO_STANDALONE -I"$root/src" -I"$build/generated" \
    "$root/bench/$name.cpp" -o "$build/bench-bin/$name" \
    $(bench_link_args "$build")
}
