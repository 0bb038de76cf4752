#!/usr/bin/env bash
# By hand: converts each HEX file of a folder (other tools' files, e.g.
# ../shared/hex-corpus/lib) to S-records with srec_cat and programs both
# into simulated AT89S8253s with kavro-cli; says, per file, whether the chips
# hold the same bytes, or what each load said. Nothing is copied into the
# project; the scratch files go to a temporary folder.
#   scripts/srec-corpus-check.sh FOLDER [BUILD_DIR]
set -uo pipefail
folder=${1:?usage: $0 FOLDER [BUILD_DIR]}
cli=${2:-build}/cli/kavro-cli
command -v srec_cat >/dev/null || { echo "srec_cat (package srecord) is not installed" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
same=0 differ=0 refused=0
for hex in "$folder"/*.hex; do
    name=$(basename "$hex" .hex)
    srec=$scratch/$name.s19
    srec_cat "$hex" -intel -o "$srec" -motorola 2>/dev/null || { echo "$name: srec_cat refuses it"; continue; }
    XDG_CONFIG_HOME=$scratch "$cli" --device "sim:AT89S8253,flash=$scratch/$name.a" --delay 0 write "$hex" \
        >/dev/null 2>"$scratch/a.err"
    a=$?
    XDG_CONFIG_HOME=$scratch "$cli" --device "sim:AT89S8253,flash=$scratch/$name.b" --delay 0 write "$srec" \
        >/dev/null 2>"$scratch/b.err"
    b=$?
    if [ $a -eq 0 ] && [ $b -eq 0 ]; then
        if cmp -s "$scratch/$name.a" "$scratch/$name.b"; then same=$((same + 1)); else
            differ=$((differ + 1)); echo "$name: DIFFERENT BYTES"; fi
    else
        refused=$((refused + 1))
        echo "$name: HEX $a ($(tr '\n' ' ' < "$scratch/a.err")), S-records $b ($(tr '\n' ' ' < "$scratch/b.err"))"
    fi
done
echo "same bytes: $same, different: $differ, refused by either: $refused"
[ $differ -eq 0 ]
