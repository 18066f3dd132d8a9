#!/bin/sh
# Quorvan Desktop @VERSION@ for Linux x86-64: a self-extracting installer for the current user
# (no root). The archive below the last line of this script holds the program and install.sh.
#
#   sh quorvan-desktop-@VERSION@-linux-x86_64.run [--passive] [--wait-pid PID] [--remove-installer] [-- ARGS...]
#
# --passive shows progress, asks nothing, and afterwards starts the program with ARGS (after
# process PID has ended). --remove-installer deletes this file and its folder when done.
set -eu
payload_line=@PAYLOAD_LINE@
self=$0
case $self in /*) ;; *) self=$(pwd)/$self ;; esac
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvan-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
tail -n +"$payload_line" "$self" | tar -xzf - -C "$work"
sh "$work/install.sh" --source "$work" --installer "$self" "$@"
exit 0
