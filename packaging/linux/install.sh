#!/bin/sh
# Installs one version of Quorvan Desktop for the current user, beside the versions already there:
#   ~/.local/lib/quorvan-desktop/<version>/   the program, its agent and its install kind; when
#                                             that name is taken, <version>~<n> (a reinstall)
#   ~/.local/lib/quorvan-desktop/current      a link to the version in use, switched atomically
#   ~/.local/lib/quorvan-desktop/.install.lock   held while an install changes this folder
#   ~/.local/bin/quorvan_desktop              the launcher on PATH (a link through current)
# plus the desktop entry and icon in the XDG data folder, and the autostart entry's Exec pointed
# at the launcher when that entry exists. The new version is copied in full into a fresh folder
# before `current` is switched to it, so `current` always names a complete folder and a failed or
# killed install leaves the old version working. Installs of one user run one after another.
# Afterwards at most two versions stay: the one that was current before and the new one.
#
# Whatever step fails, what this install staged is removed and the failure is reported on stdout
# (and in the progress window). In passive mode (an update) a version that is not newer than the
# installed one is refused, and in every case the version that is current at the end is started
# with the arguments after "--".
set -eu

source_dir=
installer=
passive=0
wait_pid=
remove_installer=0
while [ $# -gt 0 ]; do
  case $1 in
    --source) source_dir=$2; shift 2 ;;
    --installer) installer=$2; shift 2 ;;
    --passive) passive=1; shift ;;
    --wait-pid) wait_pid=$2; shift 2 ;;
    --remove-installer) remove_installer=1; shift ;;
    --) shift; break ;;
    *) echo "quorvan-desktop setup: unknown option $1" >&2; exit 2 ;;
  esac
done

# The program's arguments, quoted for eval: the ending starts it from wherever it comes.
quote() {
  quoted=$(printf '%s' "$1" | sed "s/'/'\\\\''/g"; echo x)
  printf "'%s'" "${quoted%x}"
}
program_args=
for arg in "$@"; do program_args="$program_args $(quote "$arg")"; done

: "${HOME:?HOME is not set}"
absolute_or() { case ${1:-} in /*) printf '%s' "$1" ;; *) printf '%s' "$2" ;; esac; }
data_home=$(absolute_or "${XDG_DATA_HOME:-}" "$HOME/.local/share")
config_home=$(absolute_or "${XDG_CONFIG_HOME:-}" "$HOME/.config")
lib_root=$HOME/.local/lib/quorvan-desktop
bin_dir=$HOME/.local/bin
launcher=$bin_dir/quorvan_desktop
app_id=app.quorvan.desktop

# What the ending must undo or report: the folder staged and not yet current, the step under way.
staged=
doing="reading the installer"
progress_open=0
interrupted=0

say() { echo "quorvan-desktop setup: $1" || true; }
show() { if [ "$progress_open" = 1 ]; then echo "$1" >&3 2>/dev/null || true; fi; }
step() {
  say "$1% $2"
  show "$1 $2"
}

# Starts the version `current` names, with the program's arguments, once the updating program (the
# process --wait-pid names) has ended: otherwise the new one would hand over to it and end.
start_current() {
  if [ -n "$wait_pid" ]; then
    tries=0
    while [ -d "/proc/$wait_pid" ] && [ $tries -lt 600 ]; do
      state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$wait_pid/status" 2>/dev/null || true)
      [ "$state" = Z ] && break
      sleep 0.1
      tries=$((tries + 1))
    done
  fi
  program=$launcher
  [ -x "$program" ] || program=$lib_root/current/quorvan_desktop
  if [ -x "$program" ]; then
    eval "set -- $program_args"
    setsid "$program" "$@" < /dev/null &
  else
    say "no installed version to start"
  fi
}

# Ends the install with `status`, and `message` when it did not succeed: removes what is staged,
# lets go of the lock, closes the progress window (after showing the message a moment), removes
# the installer when asked to, and in passive mode starts the current version unless interrupted.
finish() {
  status=$1 message=$2
  trap - EXIT INT TERM HUP
  set +e
  [ -z "$staged" ] || rm -rf "$staged"
  rm -f "$lib_root/.current.new-$$" "$bin_dir/.quorvan_desktop.new-$$"
  exec 9>&-
  if [ -n "$message" ]; then
    say "$message"
    show "100 $message"
    [ "$progress_open" = 0 ] || sleep 4
  fi
  if [ "$progress_open" = 1 ]; then
    exec 3>&-
    wait "$progress_pid"
  fi
  if [ "$remove_installer" = 1 ] && [ -n "$installer" ]; then
    rm -f "$installer"
    rmdir "$(dirname "$installer")" 2>/dev/null
  fi
  if [ "$passive" = 1 ] && [ "$interrupted" = 0 ]; then start_current; fi
  exit "$status"
}

# The first line of a command's complaint, without the command's name: " (<text>)", or nothing.
first_complaint() {
  printf '%s\n' "$1" | sed -n '1{s/^[a-z]*: //;s/.\{1,\}/ (&)/p;}'
}

# Runs a command; when it fails, the install fails with `what` and the command's first complaint.
must() {
  what=$1
  shift
  complaint=$("$@" 2>&1 >/dev/null) && return 0
  finish 1 "failed: $what$(first_complaint "$complaint")"
}

# Any other way out (a command failing under set -e, a signal) ends the same way.
trap 'finish "$?" "failed while $doing"' EXIT
trap 'interrupted=1; exit 130' INT TERM HUP

here=$(dirname "$0")
. "$here/version-order.sh"
version=$(cat "$source_dir/version")
# The version names folders: only a semantic version is taken.
version_order "$version" "$version" > /dev/null || finish 1 "failed: \"$version\" is not a version"

# Progress: a line on stdout always; in a window too when the display allows one.
trap '' PIPE
if [ "$passive" = 1 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } &&
   [ -x "$source_dir/install-progress" ]; then
  mkfifo "$source_dir/progress"
  "$source_dir/install-progress" "Quorvan Desktop $version" < "$source_dir/progress" &
  progress_pid=$!
  exec 3> "$source_dir/progress"
  progress_open=1
fi

# Makes `link` point to `target` in one rename, so nobody ever sees it missing.
switch_link() {
  target=$1 link=$2
  tmp_link=$(dirname "$link")/.$(basename "$link").new-$$
  rm -f "$tmp_link" && ln -s "$target" "$tmp_link" && mv -T "$tmp_link" "$link"
}

# Writes `file` from standard input beside it first, then renames it into place.
write_file() {
  file=$1
  mkdir -p "$(dirname "$file")" && cat > "$file.new-$$" && mv -f "$file.new-$$" "$file" && return 0
  rm -f "$file.new-$$"
  return 1
}

# An Exec value for a desktop entry: the program quoted, its specials escaped, "%" doubled.
exec_value() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g')" | sed -e 's/\\/\\\\/g' -e 's/%/%%/g'
  shift
  for arg in "$@"; do printf ' %s' "$arg"; done
}

step 5 "Installing Quorvan Desktop $version"
doing="taking the install lock"
must "cannot write in $lib_root" mkdir -p "$lib_root"
{ command exec 9>> "$lib_root/.install.lock"; } 2> /dev/null || finish 1 "failed: cannot write in $lib_root"
must "another install did not end within 10 minutes" flock -w 600 9

previous=$(readlink "$lib_root/current" 2> /dev/null || true)
if [ "$passive" = 1 ] && [ -n "$previous" ]; then
  installed=${previous%%~*}
  # An update never goes back, nor installs the same version again.
  if order=$(version_order "$version" "$installed") && [ "$order" != ">" ]; then
    finish 1 "not installed: $version is not newer than the installed $installed"
  fi
fi

doing="copying the program"
name=$version
n=1
while [ -e "$lib_root/$name" ] || [ -L "$lib_root/$name" ]; do
  n=$((n + 1))
  name=$version~$n
done
staged=$lib_root/.staging-$version-$$
must "cannot copy the program" cp -R "$source_dir/files" "$staged"
must "cannot copy the program" chmod 0755 "$staged" "$staged/quorvan_desktop" "$staged/quorvan-agent"
must "cannot copy the program" mv -T "$staged" "$lib_root/$name"
staged=$lib_root/$name
step 50 "Copied the program"

doing="switching to version $version"
must "cannot switch to version $version" switch_link "$name" "$lib_root/current"
staged=
must "cannot make the launcher" mkdir -p "$bin_dir"
must "cannot make the launcher" switch_link "$lib_root/current/quorvan_desktop" "$launcher"
step 70 "Switched to version $version"

doing="adding the menu entry"
icon_dir=$data_home/icons/hicolor/256x256/apps
must "cannot add the icon" mkdir -p "$icon_dir"
write_file "$icon_dir/$app_id.png" < "$lib_root/$name/icon.png" || finish 1 "failed: cannot add the icon"
write_file "$data_home/applications/$app_id.desktop" <<ENTRY || finish 1 "failed: cannot add the menu entry"
[Desktop Entry]
Type=Application
Name=Quorvan Desktop
Comment=Photos, chats and folders of your family account
Exec=$(exec_value "$launcher")
Icon=$app_id
Terminal=false
Categories=Network;FileTransfer;
ENTRY
autostart=$config_home/autostart/$app_id.desktop
if [ -f "$autostart" ]; then
  EXEC_LINE="Exec=$(exec_value "$launcher" --hidden)" awk '
    /^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' "$autostart" | write_file "$autostart" ||
    finish 1 "failed: cannot update the start-at-login entry"
fi
step 85 "Added the menu entry"

# Keep the version that was current (it may be running) and the new one; whatever else cannot be
# removed is reported and stays until a later install, and the new version starts all the same.
doing="removing old versions"
now_current=$(readlink "$lib_root/current" 2> /dev/null || true)
for dir in "$lib_root"/* "$lib_root"/.staging-* "$lib_root"/.replaced-*; do
  [ -d "$dir" ] && [ ! -L "$dir" ] || continue
  case $(basename "$dir") in "$name" | "$previous" | "$now_current") continue ;; esac
  if ! complaint=$(rm -rf "$dir" 2>&1); then
    say "cannot remove $dir$(first_complaint "$complaint")"
  fi
done
# Links half made by an install that was killed (only the lock's holder makes them).
rm -f "$lib_root"/.current.new-* "$bin_dir"/.quorvan_desktop.new-* 2> /dev/null || true
step 100 "Quorvan Desktop $version is installed"
finish 0 ""
