# shellcheck shell=bash
# Sourced by scripts/build-windows: cross-builds the third-party libraries
# for the Windows programs from Debian's source packages, with Debian's
# patches applied, as static libraries into one prefix. The prefix's name is
# a hash of the source versions, the compiler and this file, so a change of
# any of them builds a new prefix and a matching one is reused as it is.

WINDOWS_HOST=x86_64-w64-mingw32
# Debian binary package of each library -> the source package built from it.
WINDOWS_DEP_BINARIES=(libsqlite3-dev libsodium-dev libyaml-dev libssl-dev libcurl4-openssl-dev
                      libzip-dev libfmt-dev libgtest-dev)
WINDOWS_TOOL_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64
                       dpkg-dev tcl autoconf automake libtool make cmake ninja-build pkg-config
                       libboost-dev nlohmann-json3-dev zip)

windows_install_tools() {
  local missing=() pkg sudo_cmd=()
  for pkg in "${WINDOWS_TOOL_PACKAGES[@]}" "${WINDOWS_DEP_BINARIES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "build-windows: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

# "source=version" of every library: the source of the version the archive
# offers now (the one with the latest security fixes; an installed version
# may be gone from the archive).
windows_source_versions() {
  local pkg
  for pkg in "${WINDOWS_DEP_BINARIES[@]}"; do
    apt-cache show --no-all-versions "$pkg" | awk '
      /^Version:/ { version = $2 }
      /^Source:/ { source = $2; if ($3 ~ /^\(/) { gsub(/[()]/, "", $3); source_version = $3 } }
      /^Package:/ { source = $2 }
      END { if (source_version == "") { source_version = version; sub(/\+b[0-9]+$/, "", source_version) }
            print source "=" source_version }'
  done
}

windows_prefix_name() {
  { windows_source_versions; "$WINDOWS_HOST-g++-posix" -dumpfullversion; cat "${BASH_SOURCE[0]}"; } |
    sha256sum | cut -c1-16
}

# A deb-src entry for each archive the machine already installs from, so
# `apt-get source` fetches the same versions with Debian's patches.
windows_enable_sources() {
  local list=/etc/apt/sources.list.d/debian.sources target=/etc/apt/sources.list.d/vyn-sync-deb-src.sources
  [ -f "$target" ] && return 0
  [ -f "$list" ] || { echo "build-windows: no $list to take the archives from" >&2; return 1; }
  sed -e 's/^Types:.*/Types: deb-src/' "$list" >"$target"
  apt-get update -qq
}

# Unpacks each source package (dpkg-source applies Debian's patches) into $1
# and lists the versions it took in $1/versions.txt. When the archive's
# mirror lacks the files of the wanted version, the newest older version it
# has serves, and the script says so.
windows_fetch_sources() {
  local dir="$1" entry name version tried
  [ -f "$dir/.complete" ] && return 0
  rm -rf "$dir" && mkdir -p "$dir"
  : >"$dir/versions.txt"
  while read -r entry; do
    name="${entry%%=*}"
    tried=""
    for version in "${entry#*=}" $(_older_source_versions "$name" "${entry#*=}"); do
      if (cd "$dir" && apt-get source -qq "$name=$version" >/dev/null 2>"$dir/$name.fetch.log"); then
        [ -z "$tried" ] || echo "build-windows: $name $version instead of$tried (not on the mirror)"
        echo "$name=$version" >>"$dir/versions.txt"
        continue 2
      fi
      rm -rf "${dir:?}/$name"[-_]*
      tried="$tried $version"
    done
    cat "$dir/$name.fetch.log" >&2
    return 1
  done < <(windows_source_versions)
  touch "$dir/.complete"
}

_older_source_versions() {
  apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -u | while read -r version; do
    dpkg --compare-versions "$version" lt "$2" && echo "$version"
  done | sort -r -V
}

_src() { compgen -G "$WIN_SRC/$1-*/debian" | head -1 | xargs dirname; }

_autotools() {
  local name="$1"
  shift
  local build="$WIN_WORK/$name" source make_args=()
  [ -z "${WIN_MAKE_ARGS:-}" ] || make_args=("$WIN_MAKE_ARGS")
  source="$(_src "$name")"
  rm -rf "$build" && mkdir -p "$build"
  # Some source packages leave generating the configure script to the build.
  [ -x "$source/configure" ] || (cd "$source" && autoreconf -fi >/dev/null 2>&1) || return 1
  # --build as well as --host: with Wine registered for .exe files, configure
  # would otherwise run its test programs, decide it builds for this
  # machine and pick the Unix branches.
  (cd "$build" && "$source/configure" --build="$(gcc -dumpmachine)" --host="$WINDOWS_HOST" \
    --prefix="$WIN_PREFIX" BUILD_CC=gcc \
    --disable-shared --enable-static "$@" >configure.log &&
    { [ -z "${WIN_BEFORE_MAKE:-}" ] || "$WIN_BEFORE_MAKE" "$source"; } &&
    make -j"$WIN_JOBS" "${make_args[@]}" >make.log && make "${make_args[@]}" install >install.log)
}

_cmake_dep() {
  local name="$1"
  shift
  rm -rf "${WIN_WORK:?}/$name"
  cmake -S "$(_src "$name")" -B "$WIN_WORK/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$WIN_PREFIX" \
    -DCMAKE_PREFIX_PATH="$WIN_PREFIX" -DBUILD_SHARED_LIBS=OFF "$@" >"$WIN_WORK/$name.configure.log"
  cmake --build "$WIN_WORK/$name" -j "$WIN_JOBS" >"$WIN_WORK/$name.build.log"
  cmake --install "$WIN_WORK/$name" >/dev/null
}

# SQLite's build runs helpers of its own (lemon, mkkeywordhash): they are
# built for this machine, and its configure learns the Windows suffix from
# config_TARGET_EXEEXT, which picks the Windows branches of the library.
_sqlite3() {
  config_TARGET_EXEEXT=.exe config_BUILD_EXEEXT="" WIN_MAKE_ARGS="BEXE=" WIN_BEFORE_MAKE=_sqlite3_build_helpers \
    _autotools sqlite3 --disable-tcl --disable-readline --disable-editline
}

_sqlite3_build_helpers() {
  # Debian names the parser generator with the target suffix.
  gcc -o lemon "$1/tool/lemon.c" && cp lemon lemon.exe && cp "$1/tool/lempar.c" .
}

_openssl() {
  local build="$WIN_WORK/openssl"
  rm -rf "$build" && mkdir -p "$build"
  # Configure puts the cross prefix before the compiler's own name.
  (cd "$build" && env -u CC -u CXX "$(_src openssl)/Configure" mingw64 no-shared no-tests \
    --cross-compile-prefix="$WINDOWS_HOST-" CC=gcc-posix CXX=g++-posix --prefix="$WIN_PREFIX" \
    --libdir=lib >configure.log 2>&1 &&
    make -j"$WIN_JOBS" build_libs >make.log && make install_dev >install.log)
}

# Runs one library's build unless an earlier run of the same recipe built
# it already, so a failed build goes on where it stopped.
_step() {
  local label="$1" started=$SECONDS
  shift
  [ -f "$WIN_PREFIX/.built-$label" ] && return 0
  "$@" || { echo "build-windows: $label failed" >&2; return 1; }
  touch "$WIN_PREFIX/.built-$label"
  echo "build-windows: $label built in $((SECONDS - started)) s"
}

# Builds every library into $WIN_PREFIX; the marker file says it finished.
windows_build_dependencies() {
  mkdir -p "$WIN_PREFIX/include" "$WIN_WORK"
  # Header-only libraries come from Debian's own packages.
  ln -sfn /usr/include/boost "$WIN_PREFIX/include/boost"
  ln -sfn /usr/include/nlohmann "$WIN_PREFIX/include/nlohmann"
  export CC="$WINDOWS_HOST-gcc-posix" CXX="$WINDOWS_HOST-g++-posix"
  # The toolchain file searches the prefix for the libraries built before.
  export VYN_WINDOWS_DEPS="$WIN_PREFIX"
  # The Windows libraries find each other in the prefix, never the host's.
  export PKG_CONFIG_LIBDIR="$WIN_PREFIX/lib/pkgconfig" PKG_CONFIG_PATH=""
  _step sqlite3 _sqlite3 || return 1
  _step libsodium _autotools libsodium || return 1
  _step libyaml _autotools libyaml || return 1
  _step openssl _openssl || return 1
  _step curl _cmake_dep curl -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$WIN_PREFIX" \
    -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_DISABLE_LDAP=ON -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_UNICODE=ON || return 1
  _step libzip _cmake_dep libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF || return 1
  _step fmt _cmake_dep fmtlib -DFMT_TEST=OFF -DFMT_DOC=OFF || return 1
  _step googletest _cmake_dep googletest || return 1
  cp "$WIN_SRC/versions.txt" "$WIN_PREFIX/versions.txt"
  touch "$WIN_PREFIX/.complete"
}
