#!/usr/bin/env bash
# Builds the Debian package of a build folder with CPack, checks its control
# fields, unpacks it with dpkg -x into a temporary root and runs the unpacked
# velqreg without arguments: it must refuse the command line (exit 91,
# "fehlender Parameter") and log the refusal.
#
#   package_test.sh BUILD_DIR
set -u
build=${1:?usage: package_test.sh BUILD_DIR}
build=$(cd "$build" && pwd) || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/velq-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

fail() { echo "package_test: $*" >&2; exit 1; }

cd "$build" || exit 1
timeout 240 cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/velqreg_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one velqreg_*.deb in $work/out"
deb=${debs[0]}

field() { timeout 30 dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == velqreg ]] || fail "Package is '$(field Package)', not velqreg"
depends=$(field Depends)
[[ ,$depends, =~ ,[[:space:]]*libmariadb3([[:space:]]|,) ]] ||
  fail "Depends does not name libmariadb3: $depends"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Description) ]] || fail "no Description"

root=$work/root
timeout 60 dpkg -x "$deb" "$root" || fail "dpkg -x failed"
for program in velqreg velqlogin velqterm; do
  [[ -x $root/usr/bin/$program ]] || fail "usr/bin/$program missing from the package"
  [[ -s $root/usr/share/man/man1/$program.1.gz ]] || fail "manual page $program.1.gz missing"
done

# velqreg logs to ../../Orvantis_php/log relative to where it runs.
mkdir -p "$work/site/Orvantis_php/log" "$work/site/bin/velq" || exit 1
cd "$work/site/bin/velq" || exit 1
timeout 30 "$root/usr/bin/velqreg" >"$work/stdout" 2>"$work/stderr" </dev/null
status=$?
[[ $status -eq 91 ]] || { cat "$work/stdout" "$work/stderr" >&2; fail "exit status $status, not 91"; }
grep -q 'fehlender Parameter' "$work/stdout" || { cat "$work/stdout" >&2; fail "no 'fehlender Parameter' on stdout"; }
grep -q 'falsche Parameteranzahl --> Abbruch' "$work/site/Orvantis_php/log/VelqLog.txt" ||
  fail "the refusal is not in the run log"
echo "package_test: $(basename "$deb") ok (Depends: $depends)"
