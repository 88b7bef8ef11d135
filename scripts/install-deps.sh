#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the terminal need.
# Idempotent: installs only what is missing, so a second run costs a second.
set -euo pipefail

packages=(
  build-essential clang cmake ninja-build pkg-config ccache mold git clang-format
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc
  libabsl-dev libboost-dev libboost-system-dev
  nlohmann-json3-dev libyaml-cpp-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libcrypt-dev libsqlite3-dev sqlite3
  golang-github-gogo-googleapis-dev tzdata
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  postgresql postgresql-contrib libpq-dev libhiredis-dev redis-server
  curl procps iproute2 jq openssl
  libre2-dev libutf8proc-dev libtomlplusplus-dev
  libzint-dev libpng-dev zbar-tools
  libzip-dev libjpeg62-turbo-dev libgif-dev libwebp-dev
  libxml2-dev libxmlsec1-dev xmlsec1 libqrencode-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev xvfb dbus
  nodejs chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "instalando: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
