#!/usr/bin/env bash
# Cross-builds the libraries that the Windows build links, from Debian's source packages, once per
# source version, into a cache outside the work tree (QUORVAN_WINDOWS_CACHE, default
# /var/cache/quorvan-windows-deps):
#   <cache>/<name>-<version>/       one installed library, complete or absent (built beside it, then
#                                   renamed into place)
#   <cache>/root-<digest>/          the libraries of this list together (hard links), the prefix the
#                                   Windows build is pointed at; its path is the last line printed
# Asio and nlohmann-json are header-only: their Debian headers are copied in, so the cross build's
# include path never holds /usr/include.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../../cmake/mingw-w64-x86_64.cmake
cache=${QUORVAN_WINDOWS_CACHE:-/var/cache/quorvan-windows-deps}
jobs=${QUORVAN_BUILD_JOBS:-$(nproc)}
host=x86_64-w64-mingw32

mkdir -p "$cache"
# One builder at a time per cache: CI and a developer may start this together.
exec 9>"$cache/.lock"
flock 9

# apt-get source needs the deb-src lines of the release this machine runs.
ensure_source_lines() {
  if [ -n "$(apt-cache showsrc libsodium 2>/dev/null | head -n 1)" ]; then return 0; fi
  local suites
  suites=$(. /etc/os-release && echo "$VERSION_CODENAME $VERSION_CODENAME-updates")
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$suites" | $sudo tee /etc/apt/sources.list.d/quorvan-debsrc.sources >/dev/null
  $sudo apt-get update -qq
}

source_version() { apt-cache showsrc "$1" | sed -n 's/^Version: //p' | head -n 1; }
upstream_version() { local v=${1#*:}; echo "${v%-*}"; }

# Fetches and unpacks one source package into $2; falls back to the upstream tarball alone when the
# Debian part cannot be had (the mirror has lost some of them).
fetch_source() {
  local name=$1 version=$2 into=$3
  mkdir -p "$into/dl"
  # A source package that shares its name with a binary one is looked up by the binary's version
  # when a version is given: then the bare name, whose candidate is the same, serves.
  (cd "$into/dl" && { apt-get source -qq --download-only "$name=$version" || apt-get source -qq --download-only "$name"; } \
     >/dev/null 2>&1) || true
  local dsc
  dsc=$(ls "$into/dl"/*.dsc 2>/dev/null | head -n 1 || true)
  if [ -n "$dsc" ] && (cd "$into" && dpkg-source --no-check -x "$dsc" src >/dev/null 2>&1); then
    return 0
  fi
  local orig
  orig=$(ls "$into/dl"/*.orig.tar.* 2>/dev/null | head -n 1 || true)
  [ -n "$orig" ] || { echo "cannot fetch the source of $name $version" >&2; return 1; }
  mkdir -p "$into/src"
  tar -xf "$orig" -C "$into/src" --strip-components=1
}

cmake_lib() {
  local src=$1 build=$2 prefix=$3
  shift 3
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQUORVAN_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$build" -j"$jobs"
  cmake --install "$build"
}

build_one() {
  local name=$1 src=$2 build=$3 prefix=$4
  case $name in
    libsodium)
      # autogen.sh would fetch newer config.guess and config.sub from the network; the ones
      # automake installs know this host.
      (cd "$src" && { [ -x configure ] || DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh -s; } &&
         ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
         CC=$host-gcc-posix && make -j"$jobs" && make install) ;;
    googletest)
      cmake_lib "$src" "$build" "$prefix" -Dgtest_disable_pthreads=OFF ;;
    utf8proc)
      cmake_lib "$src" "$build" "$prefix" ;;
    brotli)
      cmake_lib "$src" "$build" "$prefix" -DBROTLI_DISABLE_TESTS=ON ;;
    qrencode)
      cmake_lib "$src" "$build" "$prefix" -DWITH_TOOLS=OFF -DWITH_TESTS=OFF ;;
    libjpeg-turbo)
      # Without the SIMD code, which needs nasm; the stand-in agent only makes small thumbnails.
      cmake_lib "$src" "$build" "$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
        -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF ;;
    curl)
      # The platform's own TLS (Schannel) and certificate store: no OpenSSL to cross-build or ship.
      cmake_lib "$src" "$build" "$prefix" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF \
        -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON ;;
    *) echo "no recipe for $name" >&2; return 1 ;;
  esac
}

# Static libraries on Windows need their static switch in every user's flags, or the headers
# declare the functions as DLL imports; utf8proc's .pc file is written where it installs none.
fix_pkgconfig() {
  local name=$1 prefix=$2 version=$3
  mkdir -p "$prefix/lib/pkgconfig"
  case $name in
    libsodium) sed -i 's|^Cflags: \(.*\)$|Cflags: \1 -DSODIUM_STATIC|' "$prefix/lib/pkgconfig/libsodium.pc" ;;
    utf8proc)
      if [ -f "$prefix/lib/pkgconfig/libutf8proc.pc" ]; then
        sed -i 's|^Cflags: \(.*\)$|Cflags: \1 -DUTF8PROC_STATIC|' "$prefix/lib/pkgconfig/libutf8proc.pc"
      else
        cat >"$prefix/lib/pkgconfig/libutf8proc.pc" <<PC
prefix=$prefix
Name: libutf8proc
Description: UTF-8 processing
Version: $(upstream_version "$version")
Libs: -L\${prefix}/lib -lutf8proc
Cflags: -I\${prefix}/include -DUTF8PROC_STATIC
PC
      fi ;;
    brotli)
      # Its CMake files build DLLs beside the static libraries whatever BUILD_SHARED_LIBS says, and
      # its .pc files name the DLLs' import libraries: point them at the "-static" archives and
      # drop the DLLs, so no program needs a brotli DLL beside it. Linked statically, the decoder
      # and encoder need the common library on the same line.
      sed -i -E -e 's/-l(brotli(common|dec|enc))\b/-l\1-static/g' -e 's/^Requires\.private:/Requires:/' \
        "$prefix"/lib/pkgconfig/libbrotli*.pc
      rm -f "$prefix"/lib/libbrotli*.dll.a "$prefix"/bin/libbrotli*.dll ;;
  esac
}

# A recipe's revision: raised when its build or fix-up changes, so that a cached build made by the
# older recipe is made again.
declare -A recipe_revision=([brotli]=3)

ensure_package() {
  local name=$1 version
  version=$(source_version "$name")
  [ -n "$version" ] || { echo "no source package $name (are the deb-src lines installed?)" >&2; return 1; }
  local dir=$cache/$name-$version${recipe_revision[$name]:+-r${recipe_revision[$name]}}
  if [ -f "$dir/.complete" ]; then
    echo "$dir"
    return 0
  fi
  local work=$cache/.work-$name
  rm -rf "$work" "$dir.partial"
  mkdir -p "$work"
  local start=$SECONDS
  echo "building $name $version for Windows (log: $work/build.log)" >&2
  if ! { fetch_source "$name" "$version" "$work" &&
         build_one "$name" "$work/src" "$work/build" "$dir.partial" &&
         fix_pkgconfig "$name" "$dir.partial" "$version"; } >"$work/build.log" 2>&1; then
    tail -n 30 "$work/build.log" >&2
    echo "building $name for Windows failed" >&2
    return 1
  fi
  # Paths inside .pc and CMake files name the folder the library was built into.
  grep -rlF "$dir.partial" "$dir.partial" 2>/dev/null | xargs -r sed -i "s|$dir.partial|$dir|g"
  touch "$dir.partial/.complete"
  mv "$dir.partial" "$dir"
  rm -rf "$work"
  echo "built $name in $((SECONDS - start)) s" >&2
  echo "$dir"
}

# Debian's header-only libraries, copied by their binary package's version.
ensure_headers() {
  local package=$1 name=$2
  shift 2
  local version
  version=$(dpkg-query -W -f='${Version}' "$package")
  local dir=$cache/$name-$version
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir.partial"
    mkdir -p "$dir.partial/include"
    for path in "$@"; do cp -a "/usr/include/$path" "$dir.partial/include/"; done
    # CMake finds nlohmann-json by its package files, which locate the headers relative to
    # themselves: Debian's own serve the copy as they are.
    if [ "$name" = nlohmann-json ]; then
      mkdir -p "$dir.partial/share/cmake"
      cp -a /usr/share/cmake/nlohmann_json "$dir.partial/share/cmake/"
    fi
    touch "$dir.partial/.complete"
    mv "$dir.partial" "$dir"
  fi
  echo "$dir"
}

ensure_source_lines
dirs=()
dirs+=("$(ensure_headers libasio-dev asio asio asio.hpp)")
dirs+=("$(ensure_headers nlohmann-json3-dev nlohmann-json nlohmann)")
packages=(libsodium googletest utf8proc brotli qrencode libjpeg-turbo)
# libcurl with Schannel is not needed: the self-update goes through WinHTTP, the system's own
# (src/platform/windows/README.md says why). QUORVAN_WINDOWS_CURL=1 still builds it.
if [ "${QUORVAN_WINDOWS_CURL:-0}" = 1 ]; then packages+=(curl); fi
# The packages are built side by side: most of a build is a configure script or a few large files,
# which leave the other processors idle. Each one's folder is read back in the list's order.
listing=$(mktemp -d "$cache/.list-XXXXXX")
trap 'rm -rf "$listing"' EXIT
pids=()
for p in "${packages[@]}"; do
  ensure_package "$p" >"$listing/$p" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" = 0 ] || exit 1
for p in "${packages[@]}"; do dirs+=("$(cat "$listing/$p")"); done

digest=$(printf '%s\n' "${dirs[@]}" | sha256sum | cut -c1-16)
root=$cache/root-$digest
if [ ! -f "$root/.complete" ]; then
  rm -rf "$root.partial"
  mkdir -p "$root.partial"
  for d in "${dirs[@]}"; do cp -al "$d/." "$root.partial/"; done
  rm -f "$root.partial/.complete"
  touch "$root.partial/.complete"
  mv "$root.partial" "$root"
fi
echo "$root"
