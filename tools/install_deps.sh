#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the sandbox need.
# Returns at once when all of them are present already.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config clang-format git
  libssl-dev openssl libcurl4-openssl-dev libprotobuf-dev protobuf-compiler
  libjsoncpp-dev rapidjson-dev nlohmann-json3-dev libfmt-dev libopus-dev
  zlib1g-dev libstb-dev librapidxml-dev libpng-dev libjpeg-dev
  googletest libgmock-dev libbenchmark-dev libcpp-httplib-dev python3-pefile
  clang python3 binutils libsimpleini-dev util-linux libenet-dev libffi-dev
  # The linker that places the SDK library's start-up functions side by side;
  # valgrind makes their list (tools/startup_order.py).
  lld valgrind
  mono-mcs mono-runtime libpixman-1-dev doxygen
  # Voice capture through the sound server, and the tests' own sound server.
  libpulse-dev pulseaudio pulseaudio-utils
)
# The web-render module's engine (WebKitGTK, off-screen) and the X server of
# its tests and of the text-input tests.
packages+=(libwebkit2gtk-4.1-dev xvfb libxcb1-dev)
# setup's kit on a desktop: the X11 window (xcb, shape; XTest for the
# tests' clicks), text layout and drawing, a CJK font, MP3 decoding, the
# sound server's interface, the desktop's opener; Xvfb and PulseAudio with
# its recorder for the tests, which start their own.
packages+=(
  libxcb1-dev libxcb-shape0-dev libxcb-xtest0-dev libpango1.0-dev
  libcairo2-dev fonts-wqy-microhei libmpg123-dev libpulse-dev xdg-utils
  xvfb pulseaudio pulseaudio-utils
)
# The desktop's input method: libibus's headers for the platform layer
# (the library itself is loaded at run time) and the tests' engine; the
# daemon and a D-Bus session bus for the tests, which start their own.
packages+=(libibus-1.0-dev ibus dbus-daemon dbus-x11)
# A window manager for the installer's desktop test, which frames setup's
# window under one of its own display.
packages+=(openbox)
# The test network of sandbox/net_lab: namespaces and links (iproute2), the
# NAT routers, loss and cuts (nftables), delay and jitter (a VDE hub and
# wirefilter: the kernel here has no netem).
packages+=(iproute2 nftables vde-switch vde-wirefilter)
# The static-analysis gate (tools/tidy.sh) and its parallel runner.
packages+=(clang-tidy)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
