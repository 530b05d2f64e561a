#!/bin/sh
# Passes when the file holds every one of the texts (bytes as they stand, e.g. string constants
# of a program).
#   contains-texts.sh <file> <text>...
set -u
file=$1
shift
status=0
for text in "$@"; do
    if ! grep -qaF -- "$text" "$file"; then
        echo "missing in $file: $text"
        status=1
    fi
done
exit $status
