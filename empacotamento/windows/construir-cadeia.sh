#!/usr/bin/env bash
# construir-cadeia.sh - build the Windows (x86_64, MinGW-w64, POSIX threads) cross
# prefix of the Windows edition on Debian 12 from Debian bookworm SOURCE packages
# (cadeia.sh calls it when no prebuilt copy of the prefix is at hand):
#   OpenSSL 3 (openssl), libpq (postgresql-15), Qt 6.4.2 qtbase (qt6-base), qtsvg (qt6-svg)
#
# Usage:  construir-cadeia.sh [STAGE ...]
#   STAGES, in order (default: all of them):
#     deps     apt-get install the cross compilers, Wine, Xvfb, host Qt tools ...
#     sources  apt-get source --download-only + dpkg-source -x into $WORK/src
#     openssl  OpenSSL shared DLLs, import libs and headers
#     libpq    libpq.dll + import lib + libpq-fe.h, postgres_ext.h, pg_config_ext.h
#     qtbase   Qt Core Gui Widgets Network PrintSupport Test (+Concurrent Xml Sql, no drivers)
#     qtsvg    Qt Svg, SvgWidgets, the svg image/icon plugins
#     pack     size, file count, and $WORK/dist/<prefix name>.tar.xz (xz -6)
#   A finished stage leaves $WORK/stamps/STAGE.done (holding $PREFIX) and is skipped
#   next time for the same PREFIX; FORCE=1 re-runs the stages named on the command line.
#   Needs: Debian 12 amd64, root (apt-get), a deb-src entry for bookworm main.
#
# Environment (all optional):
#   PREFIX         where the Windows libraries go      (default /opt/mingw64-tessera)
#   WORK           sources, build trees, logs, stamps  (default /tmp/wintc)
#   JOBS           parallel compile jobs               (default 2)
#   NICE           command prefix for every build step (default "nice -n 19")
#   QT_HOST_PATH   host Qt 6.4.2 prefix (moc, rcc, uic) (default /usr, from qt6-base-dev-tools)
#   QT_HOST_PATH_CMAKE_DIR  its CMake package dir      (default $QT_HOST_PATH/lib/<multiarch>/cmake)
#   QTSVG_TARBALL  qtsvg 6.4.2 source tarball used only if `apt-get source qt6-svg`
#                  fails (default $WORK/src/qtsvg-everywhere-src-6.4.2.tar.xz)
#   SKIP_APT=1     the deps stage only checks, never installs
#   CLEAN=1        wipe the Qt build trees first (otherwise an interrupted Qt build resumes)
#   OPENSSL_WIN_PREFIX, OPENSSL_WIN_OPENSSLDIR  Windows paths compiled into libcrypto for
#                  engines/providers and openssl.cnf (default C:/Program Files/OpenSSL and
#                  C:/Program Files/Common Files/SSL)
#
# Logs: $WORK/logs/STAGE.log ; wall times: $WORK/logs/times.tsv
set -Eeuo pipefail

PREFIX=${PREFIX:-/opt/mingw64-tessera}
WORK=${WORK:-/tmp/wintc}
JOBS=${JOBS:-2}
NICE=${NICE:-nice -n 19}
TRIPLET=x86_64-w64-mingw32
QT_HOST_PATH=${QT_HOST_PATH:-/usr}
MULTIARCH=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
QT_HOST_PATH_CMAKE_DIR=${QT_HOST_PATH_CMAKE_DIR:-$QT_HOST_PATH/lib/$MULTIARCH/cmake}
QTSVG_TARBALL=${QTSVG_TARBALL:-$WORK/src/qtsvg-everywhere-src-6.4.2.tar.xz}
# Directories compiled into libcrypto for the Windows side (OpenSSL's own defaults).
OPENSSL_WIN_PREFIX=${OPENSSL_WIN_PREFIX:-C:/Program Files/OpenSSL}
OPENSSL_WIN_OPENSSLDIR=${OPENSSL_WIN_OPENSSLDIR:-C:/Program Files/Common Files/SSL}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TOOLCHAIN_FILE=$HERE/mingw64.cmake
SRC=$WORK/src
BUILD=$WORK/build
LOGS=$WORK/logs
STAMPS=$WORK/stamps
ALL_STAGES=(deps sources openssl libpq qtbase qtsvg pack)

mkdir -p "$SRC" "$BUILD" "$LOGS" "$STAMPS"

say() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
die() { say "ERROR: $*"; exit 1; }
# apt prints the archive's address; keep it out of the logs.
mask_urls() { sed -E 's#([a-z]+://)[^/ ]+#\1ARCHIVE#g'; }

# ---------------------------------------------------------------- stages
stage_deps() {
  local pkgs=(
    mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
    wine wine64 xvfb x11-apps imagemagick fonts-dejavu-core
    cmake ninja-build make perl python3 pkg-config dpkg-dev xz-utils file
    qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-svg-dev
    nsis osslsigncode
  )
  if [[ ${SKIP_APT:-0} != 1 ]]; then
    apt-get update 2>&1 | mask_urls
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${pkgs[@]}" 2>&1 | mask_urls
  fi
  # `apt-get source` needs a deb-src entry for bookworm main.
  apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Version: 6\.4\.2' \
    || die "no deb-src for bookworm main (qt6-base 6.4.2 source not listed): add one and apt-get update"
  # Qt needs std::thread: make the unsuffixed cross compilers the POSIX-thread flavour
  # (the toolchain file asks for the -posix names explicitly anyway).
  update-alternatives --set $TRIPLET-gcc /usr/bin/$TRIPLET-gcc-posix
  update-alternatives --set $TRIPLET-g++ /usr/bin/$TRIPLET-g++-posix
  $TRIPLET-g++ -v 2>&1 | grep -E '^(gcc version|Thread model)'
  wine --version 2>/dev/null || /usr/lib/wine/wine64 --version
  "$QT_HOST_PATH/lib/qt6/libexec/moc" -v 2>/dev/null || true
  [[ -f $QT_HOST_PATH_CMAKE_DIR/Qt6HostInfo/Qt6HostInfoConfig.cmake ]] \
    || die "no host Qt 6 CMake packages under $QT_HOST_PATH_CMAKE_DIR"
}

# fetch_source DEBIAN-SOURCE-NAME DIR : newest bookworm source, unpacked with Debian patches
fetch_source() {
  local pkg=$1 dir=$2 dsc
  [[ -d $SRC/$dir ]] && { say "$dir already unpacked"; return 0; }
  ( cd "$SRC" && $NICE apt-get source --download-only "$pkg" 2>&1 | mask_urls ) || return 1
  dsc=$(ls -t "$SRC"/"${pkg}"_*.dsc | head -n1)
  ( cd "$SRC" && $NICE dpkg-source -x "$dsc" "$dir" )
}

stage_sources() {
  fetch_source openssl openssl
  fetch_source postgresql-15 postgresql
  fetch_source qt6-base qtbase
  if ! fetch_source qt6-svg qtsvg; then
    # Seen on this archive mirror: qt6-svg's .dsc downloads but its tarballs answer 404.
    say "apt-get source qt6-svg failed; trying QTSVG_TARBALL=$QTSVG_TARBALL"
    [[ -f $QTSVG_TARBALL ]] || die "qtsvg source not available: put qtsvg-everywhere-src-6.4.2.tar.xz at \$QTSVG_TARBALL"
    rm -rf "$SRC/qtsvg.tmp" && mkdir -p "$SRC/qtsvg.tmp"
    tar -C "$SRC/qtsvg.tmp" -xf "$QTSVG_TARBALL"
    mv "$SRC"/qtsvg.tmp/* "$SRC/qtsvg" && rmdir "$SRC/qtsvg.tmp"
  fi
  grep -q '"6.4.2"' "$SRC/qtsvg/.cmake.conf" || die "qtsvg source is not 6.4.2"
  # What the +dfsg repack removed from qtbase's bundled third-party code:
  grep -A12 '^Files-Excluded' "$SRC/qtbase/debian/copyright" | grep 3rdparty || true
  local lib
  for lib in zlib pcre2 libpng libjpeg harfbuzz-ng freetype double-conversion md4c wintab; do
    if [[ -d $SRC/qtbase/src/3rdparty/$lib ]]; then say "qtbase 3rdparty/$lib: present"
    else say "qtbase 3rdparty/$lib: MISSING"; fi
  done
}

stage_openssl() {
  local b=$BUILD/openssl
  rm -rf "$b" && mkdir -p "$b" && cd "$b"
  # The DLLs carry compiled-in directories for openssl.cnf, engines and providers.
  # Derived from --prefix they would be Linux paths that resolve to C:\opt\... on
  # Windows, a folder any user may create (config/module planting): compile in
  # OpenSSL's own Windows defaults instead, install under $PREFIX as usual.
  # OpenSSL 3.0 has no "no-docs": build/install the software part only (build_sw/install_sw).
  # (Configure's --openssldir=C:/... is taken as relative and glued to --prefix, so the
  # three are overridden on make's command line for the compile only.)
  $NICE perl "$SRC/openssl/Configure" mingw64 --cross-compile-prefix=$TRIPLET- \
    shared no-tests --prefix="$PREFIX" --libdir=lib
  $NICE make -j"$JOBS" build_sw OPENSSLDIR="$OPENSSL_WIN_OPENSSLDIR" \
    ENGINESDIR="$OPENSSL_WIN_PREFIX/lib/engines-3" MODULESDIR="$OPENSSL_WIN_PREFIX/lib/ossl-modules"
  $NICE make install_sw
  strings "$PREFIX/bin/libcrypto-3-x64.dll" | grep -E '^(OPENSSLDIR|ENGINESDIR|MODULESDIR):'
  ls -l "$PREFIX"/bin/lib{ssl,crypto}-3-x64.dll
}

stage_libpq() {
  local b=$BUILD/postgresql
  rm -rf "$b" && mkdir -p "$b" && cd "$b"
  $NICE "$SRC/postgresql/configure" --host=$TRIPLET --prefix="$PREFIX" \
    --with-ssl=openssl --without-readline --without-icu --without-zlib \
    --with-includes="$PREFIX/include" --with-libraries="$PREFIX/lib" \
    --disable-nls --without-llvm
  # Only libpq and what it needs (src/port, src/common, generated headers).
  $NICE make -j"$JOBS" -C src/interfaces/libpq
  $NICE make -C src/interfaces/libpq install
  install -m 0644 src/include/pg_config_ext.h "$PREFIX/include/"
  install -m 0644 "$SRC/postgresql/src/include/postgres_ext.h" "$PREFIX/include/"
  ls -l "$PREFIX/bin/libpq.dll" "$PREFIX/lib/libpq.a" "$PREFIX/include/libpq-fe.h"
}

qt_cmake_common() {
  echo -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
       -DQT_HOST_PATH="$QT_HOST_PATH" -DQT_HOST_PATH_CMAKE_DIR="$QT_HOST_PATH_CMAKE_DIR" \
       -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
       -DCMAKE_AUTOGEN_PARALLEL=1
}

stage_qtbase() {
  local b=$BUILD/qtbase
  # The Qt build tree is kept: a re-run after a failure or an interruption resumes
  # where ninja stopped (CLEAN=1 starts from scratch).
  [[ ${CLEAN:-0} == 1 ]] && rm -rf "$b"
  mkdir -p "$b" && cd "$b"
  # Qt 6.4.2 bug: with FEATURE_direct2d=OFF (saves the direct2d QPA plugin), Gui
  # compiles its DirectWrite font engine/database only "if directwrite && direct2d",
  # but PrintSupport and the windows QPA plugin test "directwrite" alone and fail to
  # link (undefined QWindowsFontEngineDirectWrite::createHFONT). Make them test the
  # same condition as Gui (idempotent: patched lines no longer match).
  sed -i -E 's/^#if QT_CONFIG\((directwrite3?)\)$/#if QT_CONFIG(\1) \&\& QT_CONFIG(direct2d)/' \
    "$SRC/qtbase/src/printsupport/platform/windows/qprintengine_win.cpp" \
    "$SRC/qtbase/src/plugins/platforms/windows/qwindowsintegration.cpp"
  # Keep a copy of the toolchain file in the prefix: Qt's generated qt.toolchain.cmake
  # chain-loads the file it was configured with, so the prefix stays self-contained.
  install -D -m 0644 "$TOOLCHAIN_FILE" "$PREFIX/share/cmake/mingw64.cmake"
  # shellcheck disable=SC2046
  $NICE cmake -G Ninja -S "$SRC/qtbase" -B "$b" $(qt_cmake_common) \
    -DCMAKE_TOOLCHAIN_FILE="$PREFIX/share/cmake/mingw64.cmake" -DMINGW_PREFIX="$PREFIX" \
    -DBUILD_SHARED_LIBS=ON \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_androiddeployqt=OFF \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_sql_sqlite=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_odbc=OFF \
    -DFEATURE_sql_mysql=OFF -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF \
    -DFEATURE_schannel=ON -DFEATURE_openssl=ON -DFEATURE_openssl_runtime=ON \
    -DOPENSSL_ROOT_DIR="$PREFIX" \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_textmarkdownreader=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF \
    -DFEATURE_libproxy=OFF -DFEATURE_pkg_config=OFF
  grep -E 'schannel|OpenSSL|TabletEvent|PCRE2|zlib|HarfBuzz|FreeType|PNG|JPEG|DoubleConversion|MarkDown' \
    "$b/config.summary" 2>/dev/null || true
  $NICE cmake --build "$b" --parallel "$JOBS"
  $NICE cmake --install "$b"
  ls -l "$PREFIX"/bin/Qt6{Core,Gui,Widgets,Network,PrintSupport,Test}.dll \
        "$PREFIX/plugins/platforms/qwindows.dll"
}

stage_qtsvg() {
  local b=$BUILD/qtsvg
  [[ ${CLEAN:-0} == 1 ]] && rm -rf "$b"
  mkdir -p "$b" && cd "$b"
  # qt.toolchain.cmake (written by the qtbase install) chain-loads mingw64.cmake.
  # shellcheck disable=SC2046
  $NICE cmake -G Ninja -S "$SRC/qtsvg" -B "$b" $(qt_cmake_common) \
    -DCMAKE_TOOLCHAIN_FILE="$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DMINGW_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX"
  $NICE cmake --build "$b" --parallel "$JOBS"
  $NICE cmake --install "$b"
  ls -l "$PREFIX"/bin/Qt6Svg{,Widgets}.dll
}

stage_pack() {
  local name dist tarball
  name=$(basename "$PREFIX")
  dist=$WORK/dist && mkdir -p "$dist"
  tarball=$dist/$name.tar.xz
  echo "prefix: $PREFIX"
  echo "size:   $(du -sh "$PREFIX" | cut -f1)"
  echo "files:  $(find "$PREFIX" -type f | wc -l) files, $(find "$PREFIX" | wc -l) entries"
  local t0=$SECONDS
  $NICE tar -C "$(dirname "$PREFIX")" -cf - "$name" | $NICE xz -6 -T1 > "$tarball.part"
  mv "$tarball.part" "$tarball"
  echo "tarball: $tarball $(du -h "$tarball" | cut -f1) ($(stat -c %s "$tarball") bytes, xz -6, $((SECONDS - t0)) s)"
  sha256sum "$tarball"
}

# ---------------------------------------------------------------- driver
run_stage() {
  local s=$1 log=$LOGS/$1.log t0 rc
  # A stamp holds the PREFIX it was made for: another PREFIX redoes the stage.
  if [[ -f $STAMPS/$s.done && ${FORCE:-0} != 1 && "$(cat "$STAMPS/$s.done")" == "$PREFIX" ]]; then
    say "stage $s: done before, skipped (FORCE=1 to redo)"; return 0
  fi
  say "stage $s: started, log $log"
  t0=$(date +%s)
  set +e
  ( set -Eeuo pipefail; "stage_$s" ) > "$log" 2>&1
  rc=$?
  set -e
  local dt=$(( $(date +%s) - t0 ))
  printf '%s\t%s\t%ds\t%s\n' "$(date -Is)" "$s" "$dt" "$([[ $rc == 0 ]] && echo ok || echo "FAILED rc=$rc")" >> "$LOGS/times.tsv"
  if [[ $rc != 0 ]]; then
    tail -n 30 "$log" >&2
    die "stage $s failed after ${dt}s (rc=$rc); see $log"
  fi
  echo "$PREFIX" > "$STAMPS/$s.done"
  say "stage $s: ok in ${dt}s"
}

stages=("$@")
[[ ${#stages[@]} == 0 ]] && stages=("${ALL_STAGES[@]}")
for s in "${stages[@]}"; do
  declare -F "stage_$s" >/dev/null || die "unknown stage '$s' (stages: ${ALL_STAGES[*]})"
done
for s in "${stages[@]}"; do run_stage "$s"; done
say "all requested stages done; prefix $PREFIX"
