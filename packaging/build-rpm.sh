#!/usr/bin/env bash
# Builds the source archive of HEAD (`git archive`: commit first) and, from it,
# the source and binary RPMs of packaging/quarn.spec into dist/. Runs on this
# Debian machine: the macros that Fedora and Enterprise Linux get from their
# cmake, systemd and redhat-rpm-config packages are defined below, and the
# BuildRequires check is skipped (--nodeps) because Debian names its packages
# differently; nothing else is left out.
# Usage: bash packaging/build-rpm.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

spec=packaging/quarn.spec
version=$(awk '/^Version:/ {print $2; exit}' "$spec")
[[ -n $version ]] || { echo "no Version: in $spec" >&2; exit 1; }
# The checkout may belong to another user than the one building (CI as root).
git() { command git -c safe.directory="$root" "$@"; }
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "note: uncommitted changes are not in the package (it is built from HEAD)" >&2
fi

work=$(mktemp -d /tmp/quarn-rpmbuild.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{SOURCES,BUILD,BUILDROOT} dist
git archive --format=tar.gz --prefix="quarn-$version/" -o "$work/SOURCES/quarn-$version.tar.gz" HEAD

cat >"$work/macros" <<'EOF'
# Directories Debian's rpm leaves undefined.
%_docdir %{_datadir}/doc
%_pkgdocdir %{_docdir}/%{name}
%_unitdir /usr/lib/systemd/system
%_presetdir /usr/lib/systemd/system-preset

# Man pages gzipped as there: Debian's brp-compress needs bash, its /bin/sh is dash.
%__brp_compress /bin/bash %{_rpmconfigdir}/brp-compress %{?_prefix}

# Compiler and linker flags close to those of the target distributions.
%optflags -O2 -g -pipe -Wall -Wp,-D_FORTIFY_SOURCE=2 -Wp,-D_GLIBCXX_ASSERTIONS -fexceptions -fstack-protector-strong -fstack-clash-protection -fcf-protection
%build_cflags %{optflags}
%build_cxxflags %{optflags}
%build_ldflags -Wl,-z,relro -Wl,-z,now -Wl,--as-needed

# Debug information split into -debuginfo and -debugsource packages, as
# rpmbuild does there.
%_enable_debug_packages 1
%_debugsource_packages 1
%install %{?_enable_debug_packages:%{?buildsubdir:%{debug_package}}}\
%%install\
%{nil}

# The CMake macros.
%__cmake /usr/bin/cmake
%_vpath_srcdir .
%_vpath_builddir redhat-linux-build
%__cmake_builddir %{_vpath_builddir}
%cmake \
  %{set_build_flags}; \
  %{__cmake} \\\
    -DCMAKE_C_FLAGS_RELEASE:STRING="-DNDEBUG" \\\
    -DCMAKE_CXX_FLAGS_RELEASE:STRING="-DNDEBUG" \\\
    -DCMAKE_INSTALL_DO_STRIP:BOOL=OFF \\\
    -DCMAKE_INSTALL_PREFIX:PATH=%{_prefix} \\\
    -DSYSCONF_INSTALL_DIR:PATH=%{_sysconfdir} \\\
    -DSHARE_INSTALL_PREFIX:PATH=%{_datadir} \\\
    -DBUILD_SHARED_LIBS:BOOL=ON \\\
    -S "%{_vpath_srcdir}" -B "%{__cmake_builddir}"
%cmake_build %{__cmake} --build "%{__cmake_builddir}" %{?_smp_mflags}
%cmake_install DESTDIR="%{buildroot}" %{__cmake} --install "%{__cmake_builddir}"

# The systemd scriptlet macros.
%systemd_requires \
Requires(post): systemd\
Requires(preun): systemd\
Requires(postun): systemd\
%{nil}
%systemd_post() \
if [ $1 -eq 1 ]; then \
    systemctl --no-reload preset %{?*} >/dev/null 2>&1 || : \
fi \
%{nil}
%systemd_preun() \
if [ $1 -eq 0 ]; then \
    systemctl --no-reload disable --now %{?*} >/dev/null 2>&1 || : \
fi \
%{nil}
%systemd_postun() \
if [ $1 -ge 1 ]; then \
    systemctl daemon-reload >/dev/null 2>&1 || : \
fi \
%{nil}
%systemd_postun_with_restart() \
if [ $1 -ge 1 ]; then \
    systemctl try-restart %{?*} >/dev/null 2>&1 || : \
fi \
%{nil}
EOF

rpmbuild -ba --nodeps --load "$work/macros" \
  --define "_topdir $work" \
  --define "_rpmdir $root/dist" \
  --define "_srcrpmdir $root/dist" \
  --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
  "$spec" >dist/rpmbuild.log 2>&1 || { tail -n 60 dist/rpmbuild.log >&2; exit 1; }
grep -E "^Wrote: " dist/rpmbuild.log | sed "s|$root/||"
