#!/bin/sh
# Installs one version of Quorvan Desktop for the current user, beside the versions already there:
#   ~/.local/lib/quorvan-desktop/<version>/   the program, its agent and its install kind
#   ~/.local/lib/quorvan-desktop/current      a link to the version in use, switched atomically
#   ~/.local/bin/quorvan_desktop              the launcher on PATH (a link through current)
# plus the desktop entry and icon in the XDG data folder, and the autostart entry's Exec pointed
# at the launcher when that entry exists. The new version is copied in full under a temporary
# name first, so a failed or interrupted install leaves the old version working. Afterwards at
# most two versions stay: the one that was current before and the new one.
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

version=$(cat "$source_dir/version")
: "${HOME:?HOME is not set}"
absolute_or() { case ${1:-} in /*) printf '%s' "$1" ;; *) printf '%s' "$2" ;; esac; }
data_home=$(absolute_or "${XDG_DATA_HOME:-}" "$HOME/.local/share")
config_home=$(absolute_or "${XDG_CONFIG_HOME:-}" "$HOME/.config")
lib_root=$HOME/.local/lib/quorvan-desktop
bin_dir=$HOME/.local/bin
launcher=$bin_dir/quorvan_desktop
app_id=app.quorvan.desktop

# Progress: a line on stdout always; in a window too when the display allows one.
progress_open=0
trap '' PIPE
if [ "$passive" = 1 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } &&
   [ -x "$source_dir/install-progress" ]; then
  mkfifo "$source_dir/progress"
  "$source_dir/install-progress" "Quorvan Desktop $version" < "$source_dir/progress" &
  progress_pid=$!
  exec 3> "$source_dir/progress"
  progress_open=1
fi
step() {
  echo "quorvan-desktop setup: $1% $2"
  if [ "$progress_open" = 1 ]; then echo "$1 $2" >&3 2>/dev/null || true; fi
}

# Makes `link` point to `target` in one rename, so nobody ever sees it missing.
switch_link() {
  target=$1 link=$2
  tmp_link=$(dirname "$link")/.$(basename "$link").new-$$
  rm -f "$tmp_link"
  ln -s "$target" "$tmp_link"
  mv -T "$tmp_link" "$link"
}

# Writes `file` from standard input beside it first, then renames it into place.
write_file() {
  file=$1
  mkdir -p "$(dirname "$file")"
  cat > "$file.new-$$"
  mv -f "$file.new-$$" "$file"
}

# An Exec value for a desktop entry: the program quoted, its specials escaped, "%" doubled.
exec_value() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g')" | sed -e 's/\\/\\\\/g' -e 's/%/%%/g'
  shift
  for arg in "$@"; do printf ' %s' "$arg"; done
}

step 5 "Installing Quorvan Desktop $version"
mkdir -p "$lib_root"
previous=$(readlink "$lib_root/current" 2>/dev/null || true)
staging=$lib_root/.staging-$version-$$
rm -rf "$staging"
cp -R "$source_dir/files" "$staging"
chmod 0755 "$staging" "$staging/quorvan_desktop" "$staging/quorvan-agent"
step 50 "Copied the program"

replaced=
if [ -e "$lib_root/$version" ]; then
  replaced=$lib_root/.replaced-$version-$$
  mv "$lib_root/$version" "$replaced"
fi
mv "$staging" "$lib_root/$version"
switch_link "$version" "$lib_root/current"
mkdir -p "$bin_dir"
switch_link "$lib_root/current/quorvan_desktop" "$launcher"
step 70 "Switched to version $version"

icon_dir=$data_home/icons/hicolor/256x256/apps
mkdir -p "$icon_dir"
write_file "$icon_dir/$app_id.png" < "$lib_root/$version/icon.png"
write_file "$data_home/applications/$app_id.desktop" <<ENTRY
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
    /^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' "$autostart" | write_file "$autostart"
fi
step 85 "Added the menu entry"

# Keep the version that was current (it may be running) and the new one.
for dir in "$lib_root"/* "$lib_root"/.staging-* "$lib_root"/.replaced-*; do
  [ -d "$dir" ] && [ ! -L "$dir" ] || continue
  name=$(basename "$dir")
  [ "$name" = "$version" ] || [ "$name" = "$previous" ] || rm -rf "$dir"
done
step 100 "Quorvan Desktop $version is installed"

if [ "$progress_open" = 1 ]; then
  exec 3>&-
  wait "$progress_pid" || true
fi
if [ "$remove_installer" = 1 ] && [ -n "$installer" ]; then
  rm -f "$installer"
  rmdir "$(dirname "$installer")" 2>/dev/null || true
fi

if [ "$passive" = 1 ]; then
  # The updating program must have ended first, or the new one would hand over to it and end.
  if [ -n "$wait_pid" ]; then
    tries=0
    while [ -d "/proc/$wait_pid" ] && [ $tries -lt 600 ]; do
      state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$wait_pid/status" 2>/dev/null || true)
      [ "$state" = Z ] && break
      sleep 0.1
      tries=$((tries + 1))
    done
  fi
  setsid "$launcher" "$@" < /dev/null &
fi
