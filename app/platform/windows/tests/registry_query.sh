#!/usr/bin/env bash
# The scheme's registry values as Wine's own `reg query` reads them back, after the registration
# test wrote them (for the program moved to its second place), printed in the
# prefix's console (OEM) code page. Runs inside scripts/wine-run.
#   registry_query.sh PLATFORM_WINDOWS_TESTS.exe
set -euo pipefail
wine "$1" --gtest_filter=WindowsSchemeRegistration.WritesTheFourValuesAndRewritesThePathsAfterAMove >/dev/null
out=$(wine reg query 'HKCU\Software\Classes\vsk-ambrelin' /s | tr -d '\r' | iconv -f CP437 -t UTF-8)
status=0
expect() {
  grep -qxF -- "$1" <<<"$out" || { echo "missing: $1" >&2; status=1; }
}
expect 'HKEY_CURRENT_USER\Software\Classes\vsk-ambrelin'
expect '    (Default)    REG_SZ    URL:com.veltrasko.ambrelin protocol'
expect '    URL Protocol    REG_SZ    '
expect 'HKEY_CURRENT_USER\Software\Classes\vsk-ambrelin\DefaultIcon'
expect '    (Default)    REG_SZ    D:\Tools\Ämbrelin\veltrasko-ambrelin.exe,0'
expect 'HKEY_CURRENT_USER\Software\Classes\vsk-ambrelin\shell\open\command'
expect '    (Default)    REG_SZ    "D:\Tools\Ämbrelin\veltrasko-ambrelin.exe" "%1"'
[ "$status" -eq 0 ] || printf '%s\n' "$out" >&2
exit "$status"
