#!/usr/bin/env bash
# marnivale_cli.sh BINARY SOURCE_DIR: the "editions" command on the demo registry, and its
# exit codes for bad input.
set -u
bin="$1"
src="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"; echo "  expected: $2"; echo "  actual:   $3"; fail=1
  fi
}

# No Wine prefix around: drive letters stay as they are, relative folders stay relative.
export HOME="$work" WINEPREFIX= MARNIVALE_REGISTRY=
out="$("$bin" editions --registry "$src/data/demo/registry.reg")"
check "editions exit code" 0 $?
# The demo machine has all nine editions (Base2003 under the 32-bit programs' key).
expected="$(for k in Base2001 Base2002 Base20022 Base2003 Base2004 Base2005 Base2006 Base2007 Base2008; do
  printf '%s\tYes\teditions/%s/\n' "$k" "$k"; done)"
expected="${expected%$'\n'}"
check "editions output" "$expected" "$out"

# The environment variable names the file when the option does not.
out="$(MARNIVALE_REGISTRY="$src/data/demo/registry.reg" "$bin" editions | head -n 1)"
check "registry from the environment" "$(printf 'Base2001\tYes\teditions/Base2001/')" "$out"

# Nothing anywhere: an empty registry, every edition absent.
out="$("$bin" editions | grep -c $'\tNo$')"
check "empty registry" 9 "$out"

# A damaged file: the file and line on stderr, exit code 2, nothing on stdout.
printf 'REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\marnivale\\Base2001]\n"Zahl"=dword:zz\n' >"$work/bad.reg"
out="$("$bin" editions --registry "$work/bad.reg" 2>"$work/err")"
check "bad file exit code" 2 $?
check "bad file stdout" "" "$out"
check "bad file message" "marnivale: $work/bad.reg:3: invalid dword value" "$(cat "$work/err")"

"$bin" editions --registry "$work/missing.reg" 2>/dev/null
check "missing file exit code" 2 $?
"$bin" frobnicate 2>/dev/null
check "unknown command exit code" 2 $?
"$bin" editions --bogus 2>/dev/null
check "unknown option exit code" 2 $?
exit $fail
