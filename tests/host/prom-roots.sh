# shellcheck shell=bash
# Sourced by the tests of the metrics output: copies the fixture roots they
# use from $1 into $2, each with the running release's module folder, and
# gives the twins their module files (whose names git would have to carry
# as bytes that are not UTF-8).
prepare_prom_roots() {
  local roots=$1 into=$2 release name
  release=$(uname -r)
  for name in small hostile no-tree utf8-twins tainted; do
    cp -a "$roots/$name" "$into/$name"
    if [ -d "$into/$name/lib/modules/RELEASE" ]; then
      mv "$into/$name/lib/modules/RELEASE" "$into/$name/lib/modules/$release"
    fi
  done
  mkdir -p "$into/utf8-twins/lib/modules/$release/kernel"
  printf 'version: 1.0\nlicense: GPL\n' >"$into/utf8-twins/lib/modules/$release/kernel/a"$'\xff'".ko"
  printf 'version: 2.0\nlicense: GPL\n' >"$into/utf8-twins/lib/modules/$release/kernel/a"$'\xfe'".ko"
}
