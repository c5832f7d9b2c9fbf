#!/bin/sh
# Makes the setup file: the setup program, the marker, then the plug-in library byte for byte.
# make_setup.sh PROGRAM PLUGIN OUTPUT
# The program must hold the marker text exactly once (its own constant): the payload starts after
# the second occurrence in the file.
set -eu
program=$1 plugin=$2 output=$3
occurrences=$(grep -a -o DataStart "$program" | wc -l)
if [ "$occurrences" -ne 1 ]; then
    echo "make_setup.sh: $program holds the marker text $occurrences times, not once" >&2
    exit 1
fi
tmp="$output.tmp"
{ cat "$program"; printf 'DataStart'; cat "$plugin"; } > "$tmp"
chmod 755 "$tmp"
mv "$tmp" "$output"
