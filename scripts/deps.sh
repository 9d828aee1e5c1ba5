#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, and only those
# that are missing. Safe to run again; needs no input. Source it or run it.
# The list is what scripts/test.sh needs on a bare Debian 12 (debootstrap --variant=minbase).

corvane_packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libpng-dev libsdl2-dev libsdl2-ttf-dev libx11-dev fonts-dejavu-core
    g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
    wine wine64 xvfb xauth
    # The end-to-end runs of the program: xdotool answers its windows, xwininfo and xprop find
    # them, xwd takes the screenshots, zenity is the Linux file chooser whose path they also cover.
    xdotool x11-utils x11-apps zenity
    # The key-to-picture measurement presses its keys through XTEST itself.
    libxtst-dev
    # SDL's own X11 message box draws with the X core fonts; without them it shows nothing.
    xfonts-base
    # The install test checks the desktop entry and the AppStream metadata with their validators.
    desktop-file-utils appstream
    # The Debian package's dependencies come from dpkg-shlibdeps, which CPack calls only where the
    # file utility is there to find the programs.
    dpkg-dev file
    # The sound runs play into PulseAudio's null sink, which paces them in real time without a
    # card; parec records what was played.
    pulseaudio pulseaudio-utils
    # corvane-cli export writes MP4 videos with FFmpeg's libraries; its tests check them with ffprobe.
    libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg
)

corvane_install_deps() {
    local missing=() pkg
    for pkg in "${corvane_packages[@]}"; do
        if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
            missing+=("$pkg")
        fi
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        echo "deps: all ${#corvane_packages[@]} packages present"
        return 0
    fi

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "deps: missing ${missing[*]}; run as root or install sudo" >&2
            return 1
        fi
        sudo=(sudo)
    fi
    echo "deps: installing ${missing[*]}"
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -q)
    local log
    log="$(mktemp "${TMPDIR:-/tmp}/corvane-deps.XXXXXX")"
    # apt's progress is long; show it only when something goes wrong.
    if ! { "${apt[@]}" update && "${apt[@]}" install -y --no-install-recommends "${missing[@]}"; } \
            </dev/null >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "deps: apt-get failed, full log in $log" >&2
        return 1
    fi
    rm -f "$log"
    echo "deps: installed ${#missing[@]} packages"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    corvane_install_deps
fi
