#!/bin/sh
# Started by WebKitWebDriver in place of the program: runs the real program
# and leaves its exit code where the test can read it.
"$VNO_E2E_EXE" "$@"
code=$?
printf '%s\n' "$code" > "$VNO_E2E_EXIT.part" && mv "$VNO_E2E_EXIT.part" "$VNO_E2E_EXIT"
exit "$code"
