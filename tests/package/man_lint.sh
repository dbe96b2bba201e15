#!/usr/bin/env bash
# Renders each manual page given with groff's man macros and all warnings on,
# and with man -l; fails when anything is reported or nothing is rendered.
set -u
status=0
errors=$(mktemp) || exit 1
trap 'rm -f "$errors"' EXIT
for page in "$@"; do
  if [[ ! -s $page ]]; then
    echo "man_lint: $page is missing or empty" >&2
    status=1
    continue
  fi
  # -z: format only; everything groff writes is a warning or an error.
  report=$(LC_ALL=C.UTF-8 timeout 30 groff -man -Tutf8 -ww -z "$page" 2>&1)
  rc=$?
  if [[ $rc -ne 0 || -n $report ]]; then
    echo "man_lint: groff on $page (exit $rc):" >&2
    printf '%s\n' "$report" >&2
    status=1
  fi
  # man -l with its own warnings; the rendered page must have a NAME section.
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= timeout 30 \
    man --warnings -l "$page" 2>"$errors")
  rc=$?
  report=$(cat "$errors")
  if [[ $rc -ne 0 || -n $report ]] || ! grep -q '^NAME' <<<"$rendered"; then
    echo "man_lint: man -l on $page (exit $rc):" >&2
    printf '%s\n' "$report" >&2
    status=1
  fi
done
exit $status
