#!/bin/sh
# An include of a layer above fails to compile against a layer's include roots, while one of its
# own compiles: COMPILER BUILD_TREE.
set -u
compiler=$1
roots=$2/include
compiles() {  # INCLUDE ROOT...
  line=$1
  shift
  flags=
  for root in "$@"; do flags="$flags -I$roots/$root"; done
  echo "#include \"$line\"" | "$compiler" -std=c++23 -fsyntax-only $flags -x c++ - 2>/dev/null
}
failed=0
check() {  # EXPECTED INCLUDE ROOT...
  expected=$1
  shift
  if compiles "$@"; then got=compiles; else got=fails; fi
  if [ "$got" != "$expected" ]; then
    echo "$1 with the roots of ${*#"$1"}: $got, expected to be $expected"
    failed=1
  fi
}
check compiles core/outcome.h core
check fails platform/platform.h core
check compiles platform/platform.h core platform
check fails shell/builder.h core platform
check compiles shell/builder.h core platform shell
check fails shell/gtk/callback_guard.h core platform shell
check fails program/bridge.h core platform shell
[ $failed = 0 ] && echo "every upward include fails to compile"
exit $failed
