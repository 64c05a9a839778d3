#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the application and the contributors'
# checks need (clang-format, clang-tidy, and clang with libFuzzer for scripts/fuzz.sh).
# Idempotent; run as root (or through sudo when it is there).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git curl ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libicu-dev libpcre2-dev
  libcli11-dev
  clang-format clang-tidy clang libclang-rt-dev
  libopenblas-dev zlib1g-dev libssl-dev libcurl4-openssl-dev
  # oneDNN's CMake package looks for OpenCL, which Debian's package only recommends.
  libdnnl-dev ocl-icd-opencl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  libpulse-dev pulseaudio pulseaudio-utils
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-svg-dev
  xvfb fonts-nanum xdotool x11-utils libx11-dev
  espeak-ng sox imagemagick
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
