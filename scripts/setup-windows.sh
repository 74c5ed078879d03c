#!/usr/bin/env bash
# Installs what the Windows cross build needs and prepares its target
# libraries:
#   - Debian's mingw-w64 compilers (posix thread model), Wine and ccache;
#   - a prefix of target libraries (TINTORA_WINDOWS_DEPS, by default
#     ~/.cache/tintora/windows-deps, kept across clones of the repository):
#     include/ holds only the headers of the header-only libraries
#     (msgpack-cxx, nlohmann-json, stb) copied from Debian's packages, and
#     lib/ a static libcurl built from Debian's curl source package with the
#     Schannel TLS backend, and a static Highway (the vector kernels' library)
#     from Debian's highway source package.
# Idempotent: when everything is in place it prints nothing and exits 0.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${TINTORA_WINDOWS_DEPS:-$HOME/.cache/tintora/windows-deps}"
mingw=x86_64-w64-mingw32
header_packages=(libmsgpack-cxx-dev nlohmann-json3-dev libstb-dev)
packages=(g++-mingw-w64-x86-64-posix wine64 wine dpkg-dev cmake make googletest ccache "${header_packages[@]}")

say() { echo "[setup-windows] $*" >&2; }
as_root() { if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi; }

install_packages() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  say "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq >/dev/null
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# apt-get source needs source lists. When none are configured, they are made
# from the Debian entries already configured (same mirrors, same suites).
enable_debian_sources() {
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  local list
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    list=/etc/apt/sources.list.d/tintora-debian-src.sources
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | as_root tee "$list" >/dev/null
  elif grep -qsE '^deb .*debian' /etc/apt/sources.list; then
    list=/etc/apt/sources.list.d/tintora-debian-src.list
    grep -E '^deb .*debian' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' | as_root tee "$list" >/dev/null
  else
    say "no Debian package source configured in /etc/apt; cannot fetch curl's source package"
    return 1
  fi
  say "enabled Debian source packages ($list)"
  as_root apt-get update -qq >/dev/null
}

header_stamp() {
  local p
  for p in "${header_packages[@]}"; do dpkg-query -W -f='${Package} ${Version}\n' "$p"; done
}

# Only the files these packages put under /usr/include, nothing else of it.
copy_headers() {
  local stamp; stamp="$(header_stamp)"
  [ -f "$deps/headers.stamp" ] && [ "$(cat "$deps/headers.stamp")" = "$stamp" ] && return 0
  say "copying the headers of ${header_packages[*]}"
  rm -rf "$deps/include/msgpack" "$deps/include/msgpack.hpp" "$deps/include/nlohmann" "$deps/include/stb"
  mkdir -p "$deps/include"
  local f rel
  for f in $(dpkg -L "${header_packages[@]}" | grep '^/usr/include/'); do
    [ -f "$f" ] || continue
    rel="${f#/usr/include/}"
    mkdir -p "$deps/include/$(dirname "$rel")"
    cp "$f" "$deps/include/$rel"
  done
  # CMake package files, so find_package() answers as it does natively.
  rm -rf "$deps/share/cmake/nlohmann_json"
  mkdir -p "$deps/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$deps/share/cmake/"
  echo "$stamp" >"$deps/headers.stamp"
}

# What the libraries are built with; a change here rebuilds them.
curl_options=(
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DPICKY_COMPILER=OFF -DHTTP_ONLY=ON -DENABLE_IPV6=ON -DENABLE_UNIX_SOCKETS=OFF
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DUSE_LIBIDN2=OFF
  -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF
  -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON
  -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_NETRC=ON
  -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_HTTP_AUTH=ON -DCURL_DISABLE_CRYPTO_AUTH=ON
  -DCURL_DISABLE_PROGRESS_METER=ON
)
# Only the library: no contrib, examples or tests. Its code for AVX2 and
# AVX-512 moves vectors on the stack, which GCC for Windows does not align
# (GCC bug 54412): the assembler makes every aligned vector move unaligned.
highway_options=(
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
  -DCMAKE_CXX_FLAGS="-Wa,-muse-unaligned-vector-move"
  -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DHWY_ENABLE_TESTS=OFF
  -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF -DHWY_ENABLE_INSTALL=ON
)
googletest_options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
)
recipe_stamp() {  # options text, files the build reads...
  local options="$1"; shift
  # Comment lines left out: a reworded comment does not rebuild the libraries.
  { echo "$options"; cat "$here/cmake/toolchain-mingw64.cmake" "$@" | grep -v '^[[:space:]]*#'; } \
    | sha256sum | cut -c1-16
}
curl_recipe_stamp() {
  recipe_stamp "${curl_options[*]}" "$here/scripts/windows/curl-mingw64-checks.cmake"
}

# Downloads Debian's source package $1 into the folder $2.
fetch_debian_source() {
  local package="$1" work="$2"
  rm -rf "$work"; mkdir -p "$work"
  if ! (cd "$work" && apt-get source -qq --download-only "$package" >/dev/null 2>&1); then
    as_root apt-get update -qq >/dev/null
    (cd "$work" && apt-get source -qq --download-only "$package" >/dev/null 2>&1) \
      || { say "apt-get source $package failed"; return 1; }
  fi
}

# Configures, builds and installs into the prefix the CMake project unpacked
# in $2/src, built in $2/build with its logs in $2: name (for messages),
# folder, then cmake options.
cross_build() {
  local name="$1" work="$2"; shift 2
  cmake -S "$work/src" -B "$work/build" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_INSTALL_LIBDIR=lib "$@" >"$work/configure.log" 2>&1 \
    || { say "configuring $name failed, see $work/configure.log"; return 1; }
  cmake --build "$work/build" -j"$(nproc)" >"$work/build.log" 2>&1 \
    || { say "building $name failed, see $work/build.log"; return 1; }
  cmake --install "$work/build" >/dev/null
}

# libcurl from Debian's source package (Debian's patches applied), static,
# HTTP(S) only, TLS through Schannel.
build_curl() {
  local work="$deps/../windows-deps-work"
  fetch_debian_source curl "$work"
  local dsc; dsc="$(ls "$work"/curl_*.dsc)"
  local version; version="$(basename "$dsc" .dsc)"; version="${version#curl_}"
  local stamp; stamp="curl $version recipe $(curl_recipe_stamp)"
  say "building libcurl $version for Windows (one time, a few minutes)"
  dpkg-source -x --skip-debianization "$dsc" "$work/src" >/dev/null 2>&1
  local checks=(-C "$here/scripts/windows/curl-mingw64-checks.cmake")
  [ "${TINTORA_CURL_RECHECK:-0}" = 1 ] && checks=()
  rm -rf "$deps/lib/libcurl.a" "$deps/lib/cmake/CURL" "$deps/include/curl"
  cross_build libcurl "$work" "${checks[@]}" "${curl_options[@]}" || return 1
  echo "$stamp" >"$deps/curl.stamp"
  rm -rf "$work"
}

highway_recipe_stamp() { recipe_stamp "${highway_options[*]}"; }

# Highway from Debian's source package, static.
build_highway() {
  local work="$deps/../windows-deps-highway"
  fetch_debian_source highway "$work"
  local dsc; dsc="$(ls "$work"/highway_*.dsc)"
  local version; version="$(basename "$dsc" .dsc)"; version="${version#highway_}"
  say "building Highway $version for Windows (one time, a few minutes)"
  dpkg-source -x --skip-debianization "$dsc" "$work/src" >/dev/null 2>&1
  rm -rf "$deps/lib/libhwy.a" "$deps/lib/cmake/hwy" "$deps/include/hwy"
  cross_build Highway "$work" "${highway_options[@]}" || return 1
  echo "highway $version recipe $(highway_recipe_stamp)" >"$deps/highway.stamp"
  rm -rf "$work"
}

# GoogleTest and GoogleMock for the test programs, from the sources Debian's
# googletest package installs.
build_googletest() {
  local stamp
  stamp="$(dpkg-query -W -f='googletest ${Version}' googletest) recipe $(recipe_stamp "${googletest_options[*]}")"
  [ -f "$deps/googletest.stamp" ] && [ "$(cat "$deps/googletest.stamp")" = "$stamp" ] && return 0
  say "building GoogleTest for Windows"
  local work="$deps/../windows-deps-gtest"
  rm -rf "$work"
  cmake -S /usr/src/googletest -B "$work" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_INSTALL_LIBDIR=lib \
    "${googletest_options[@]}" >"$deps/googletest-configure.log" 2>&1 \
    || { say "configuring GoogleTest failed, see $deps/googletest-configure.log"; return 1; }
  cmake --build "$work" -j"$(nproc)" >"$deps/googletest-build.log" 2>&1 \
    || { say "building GoogleTest failed, see $deps/googletest-build.log"; return 1; }
  cmake --install "$work" >/dev/null
  rm -rf "$work" "$deps"/googletest-*.log
  echo "$stamp" >"$deps/googletest.stamp"
}

install_packages
mkdir -p "$deps"
copy_headers
build_googletest
if [ ! -f "$deps/curl.stamp" ] || [ "$(sed 's/.* recipe //' "$deps/curl.stamp")" != "$(curl_recipe_stamp)" ]; then
  enable_debian_sources
  build_curl
fi
if [ ! -f "$deps/highway.stamp" ] || [ "$(sed 's/.* recipe //' "$deps/highway.stamp")" != "$(highway_recipe_stamp)" ]; then
  enable_debian_sources
  build_highway
fi
