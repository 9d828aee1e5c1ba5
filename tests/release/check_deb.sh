#!/usr/bin/env bash
# The Debian package as a player gets it: makes the DEB package of BUILD with CPack into a temporary
# folder and checks its name, its control fields (the libraries the program links each named in
# Depends by the package that holds them, so that apt brings them), its files (those of the install
# tree, under /usr, the program stripped in a release build) and, where lintian is installed, its
# verdict.
#
#   check_deb.sh BUILD VERSION [CPACK]
#
# Exit code: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -uo pipefail

build="${1:?usage: check_deb.sh BUILD VERSION [CPACK]}"
version="${2:?usage: check_deb.sh BUILD VERSION [CPACK]}"
cpack="${3:-cpack}"
app_id=org.corvane.Corvane
for tool in dpkg-deb dpkg-shlibdeps dpkg readelf; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool not found (scripts/deps.sh installs dpkg-dev and binutils)"
        exit 77
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-deb.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

arch="$(dpkg --print-architecture)"
name="corvane_${version}_${arch}.deb"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/out/$name"
[ -f "$deb" ] || fail "no $name; cpack made: $(ls "$work/out")"

# --- control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = corvane ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
[ "$(field Section)" = games ] || fail "Section is '$(field Section)'"
depends="$(field Depends)"
echo "Depends: $depends"

# --- files: the install tree under /usr
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
expected="usr/bin/corvane
usr/share/applications/$app_id.desktop
usr/share/doc/corvane/LICENSE
usr/share/doc/corvane/copyright
usr/share/doc/corvane/README.md
usr/share/icons/hicolor/128x128/apps/$app_id.png
usr/share/icons/hicolor/256x256/apps/$app_id.png
usr/share/icons/hicolor/48x48/apps/$app_id.png
usr/share/metainfo/$app_id.metainfo.xml"
found="$(cd "$work/root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[ "$found" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "the package holds other files:
$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$found"))"
program="$work/root/usr/bin/corvane"
[ -x "$program" ] || fail "usr/bin/corvane is not executable"
if grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt"; then
    grep -q '\.symtab' <<<"$(readelf -S "$program")" && fail "usr/bin/corvane is not stripped"
fi
grep -qv '^[-dl][-rwx]* root/root$' <<<"$(dpkg-deb -c "$deb" | awk '{print $1, $2}')" &&
    fail "files not owned by root in the package:
$(dpkg-deb -c "$deb" | grep -v ' root/root ')"

# --- every library the program links comes from a package that Depends names
dep_names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g' | sed '/^$/d')"
grep -qx fonts-dejavu-core <<<"$dep_names" || fail "Depends lacks fonts-dejavu-core, the controls window's font"
while read -r lib; do
    path="$(ldconfig -p 2>/dev/null | awk -v l="$lib" '$1 == l && /x86-64|'"$arch"'/ {print $NF; exit}')"
    [ -n "$path" ] || path="$(ldconfig -p 2>/dev/null | awk -v l="$lib" '$1 == l {print $NF; exit}')"
    [ -n "$path" ] || fail "$lib is not found on this machine"
    owner="$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1)"
    [ -n "$owner" ] || owner="$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)"
    [ -n "$owner" ] || fail "no package holds $lib ($path)"
    grep -qx "$owner" <<<"$dep_names" || fail "$lib comes from $owner, which Depends does not name"
    echo "$lib: $owner"
done < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

# --- lintian, where it is installed: no errors
if command -v lintian >/dev/null 2>&1; then
    # A package made from a checkout has no Debian changelog.
    lintian --fail-on error --suppress-tags debian-changelog-file-missing "$deb" || fail "lintian"
else
    echo "note: lintian not installed; its checks are left out"
fi
echo "PASS: $name"
exit 0
