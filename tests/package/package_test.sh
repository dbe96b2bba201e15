#!/usr/bin/env bash
# Checks the Debian packages that scripts/package built into PACKAGES_DIR:
# their control fields (velqreg depends on the MariaDB client library and
# not on velqterm; each description names every program its package
# installs), their files against the list README.md documents (exactly
# those, both ways), lintian with no error or warning, and the unpacked
# programs (dpkg -x into a temporary root): velqreg without arguments
# refuses the command line (exit 91, "fehlender Parameter") and logs the
# refusal; velqlogin and velqterm tell their version; velqfleet shows its
# usage.
#
#   package_test.sh PACKAGES_DIR VERSION README
set -u
usage="usage: package_test.sh PACKAGES_DIR VERSION README"
packages=${1:?$usage}
version=${2:?$usage}
readme=${3:?$usage}
work=$(mktemp -d "${TMPDIR:-/tmp}/velq-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

fail() { echo "package_test: $*" >&2; exit 1; }

debs=("$packages"/velqreg_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one velqreg_*.deb in $packages"
deb=${debs[0]}
terms=("$packages"/velqterm_*.deb)
[[ ${#terms[@]} -eq 1 && -f ${terms[0]} ]] || fail "expected one velqterm_*.deb in $packages"
term_deb=${terms[0]}

field() { timeout 30 dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == velqreg ]] || fail "Package is '$(field Package)', not velqreg"
depends=$(field Depends)
[[ ,$depends, =~ ,[[:space:]]*libmariadb3([[:space:]]|,) ]] ||
  fail "Depends does not name libmariadb3: $depends"
[[ ,$depends, != *velqterm* ]] || fail "velqreg depends on velqterm: $depends"
[[ $(field Maintainer) != *@localhost* ]] || fail "Maintainer is on localhost: $(field Maintainer)"
[[ -n $(field Description) ]] || fail "no Description"

[[ $(timeout 30 dpkg-deb -f "$term_deb" Package) == velqterm ]] || fail "the simulator's package is not velqterm"

# lintian: no error and no warning (informational tags are shown too).
timeout 240 lintian --info --fail-on error,warning "$deb" "$term_deb" >"$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings"; }
grep -v 'running with root privileges' "$work/lintian.log" >&2

# The files each package installs, as "package path" lines, against the
# README's list (its lines "velqreg   /usr/..." and "velqterm  /usr/...").
for package_deb in "$deb" "$term_deb"; do
  name=$(timeout 30 dpkg-deb -f "$package_deb" Package)
  # Directories end in a slash and are left out.
  timeout 30 dpkg-deb --fsys-tarfile "$package_deb" | tar -t | grep -v '/$' | sed -n "s|^\./|$name /|p"
done | LC_ALL=C sort >"$work/packaged"
grep -E '^(velqreg|velqterm) +/usr/' "$readme" | tr -s ' ' | LC_ALL=C sort >"$work/documented"
[[ -s $work/documented ]] || fail "README lists no package files: $readme"
diff -u "$work/documented" "$work/packaged" >"$work/files.diff" || {
  cat "$work/files.diff" >&2; fail "the packages' files differ from README's list (- README, + packages)"; }

# Each description names every program its package installs.
for package_deb in "$deb" "$term_deb"; do
  description=$(timeout 30 dpkg-deb -f "$package_deb" Description)
  for program in $(timeout 30 dpkg-deb -c "$package_deb" | sed -n 's|.* \./usr/bin/||p'); do
    [[ $description == *"$program"* ]] || fail "the description of $(basename "$package_deb") does not name $program"
  done
done

root=$work/root
timeout 60 dpkg -x "$deb" "$root" || fail "dpkg -x failed"
timeout 60 dpkg -x "$term_deb" "$root" || fail "dpkg -x of velqterm failed"
for program in velqlogin velqterm; do
  got=$(timeout 10 "$root/usr/bin/$program" --version)
  [[ $got == "$program $version" ]] || fail "$program --version printed '$got'"
done

# velqfleet runs and shows its usage.
got=$(timeout 10 "$root/usr/bin/velqfleet" --help | head -n 1)
[[ $got == "usage: velqfleet "* ]] || fail "velqfleet --help printed '$got'"

# velqreg logs to ../../Orvantis_php/log relative to where it runs.
mkdir -p "$work/site/Orvantis_php/log" "$work/site/bin/velq" || exit 1
cd "$work/site/bin/velq" || exit 1
timeout 30 "$root/usr/bin/velqreg" >"$work/stdout" 2>"$work/stderr" </dev/null
status=$?
[[ $status -eq 91 ]] || { cat "$work/stdout" "$work/stderr" >&2; fail "exit status $status, not 91"; }
grep -q 'fehlender Parameter' "$work/stdout" || { cat "$work/stdout" >&2; fail "no 'fehlender Parameter' on stdout"; }
grep -q 'falsche Parameteranzahl --> Abbruch' "$work/site/Orvantis_php/log/VelqLog.txt" ||
  fail "the refusal is not in the run log"
echo "package_test: $(basename "$deb") and $(basename "$term_deb") ok (Depends: $depends)"
