#!/usr/bin/env bash
# Builds the ZIP package of a Windows build folder with CPack, checks what
# it holds, unpacks it into a temporary folder and runs the unpacked
# velqreg.exe without arguments through the emulator: it must refuse the
# command line (exit 91, "fehlender Parameter" with a CR LF line end) and
# log the refusal with CR LF line ends.
#
#   package_zip_test.sh BUILD_DIR EMULATOR
set -u
build=${1:?usage: package_zip_test.sh BUILD_DIR EMULATOR}
emulator=${2:?usage: package_zip_test.sh BUILD_DIR EMULATOR}
build=$(cd "$build" && pwd) || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/velq-zip.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

fail() { echo "package_zip_test: $*" >&2; exit 1; }

cd "$build" || exit 1
timeout 240 cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2; fail "cpack failed"; }
zips=("$work"/out/velqreg-*-win64.zip)
[[ ${#zips[@]} -eq 1 && -f ${zips[0]} ]] || fail "expected one velqreg-*-win64.zip in $work/out"
zip=${zips[0]}
top=$(basename "$zip" .zip)

timeout 60 unzip -q "$zip" -d "$work/root" || fail "unzip failed"
for file in velqreg.exe velqlogin.exe velqfleet.exe README.md setup.md windows.md schema.sql VELQUARD.EXAMPLE.INI \
  velqfleet.txt; do
  [[ -s $work/root/$top/$file ]] || fail "$top/$file missing from the package"
done
# Statically linked: no DLL beside the programs, and none imported beyond
# the system's own.
[[ -z $(find "$work/root" -iname '*.dll') ]] || fail "the package holds DLLs"
for program in velqreg.exe velqlogin.exe velqfleet.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "$work/root/$top/$program" | awk '/DLL Name:/ { print tolower($3) }')
  for dll in $imports; do
    case $dll in
      kernel32.dll | msvcrt.dll | ws2_32.dll | advapi32.dll | shlwapi.dll | crypt32.dll | secur32.dll | user32.dll) ;;
      api-ms-win-*) ;;
      *) fail "$program imports $dll, which Windows does not bring" ;;
    esac
  done
done

# velqreg logs to ..\..\Orvantis_php\log relative to where it runs.
mkdir -p "$work/site/Orvantis_php/log" "$work/site/bin/velq" || exit 1
cd "$work/site/bin/velq" || exit 1
timeout 60 "$emulator" "$work/root/$top/velqreg.exe" >"$work/stdout" 2>"$work/stderr" </dev/null
status=$?
[[ $status -eq 91 ]] || { cat "$work/stdout" "$work/stderr" >&2; fail "exit status $status, not 91"; }
[[ $(cat "$work/stdout") == $'fehlender Parameter\r' ]] ||
  { od -c "$work/stdout" >&2; fail "standard output is not 'fehlender Parameter' CR LF"; }
log=$work/site/Orvantis_php/log/VelqLog.txt
grep -q $'^falsche Parameteranzahl --> Abbruch\r$' "$log" || { od -c "$log" >&2; fail "the refusal is not in the run log with CR LF"; }
# velqfleet's manual page as text: its name line, CR LF line ends, no
# formatting escapes left.
page=$work/root/$top/velqfleet.txt
grep -q $'^NAME\r$' "$page" || fail "velqfleet.txt has no NAME line with CR LF"
! grep -q $'[^\r]$' <(grep -v '^$' "$page") || fail "velqfleet.txt has a line without CR LF"
! grep -q $'\b' "$page" || fail "velqfleet.txt holds backspace escapes"
# velqfleet.exe answers --version.
timeout 60 "$emulator" "$work/root/$top/velqfleet.exe" --version >"$work/fleet-version" 2>&1 </dev/null ||
  { cat "$work/fleet-version" >&2; fail "velqfleet.exe --version failed"; }
grep -q 'velqfleet' "$work/fleet-version" || { cat "$work/fleet-version" >&2; fail "velqfleet.exe --version says no name"; }
echo "package_zip_test: $(basename "$zip") ok"
