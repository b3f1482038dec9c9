#!/usr/bin/env bash
# Installs what the station needs to build, run and test on Debian 12, and nothing when all is there.
# Safe to run again at any time; quick when nothing is missing.
#
#   setup.sh                          everything; fails when the speech server cannot be built
#   setup.sh --speech-server=optional a speech server that cannot be built (no registry, a build error) is
#                                     only a warning: the station then runs without transcription
set -euo pipefail

speech_server="required"
for arg in "$@"; do
    case "$arg" in
    --speech-server=optional) speech_server="optional" ;;
    --speech-server=required) speech_server="required" ;;
    *)
        echo "usage: $0 [--speech-server=optional|required]" >&2
        exit 2
        ;;
    esac
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=(
    build-essential cmake pkg-config git ca-certificates openssl
    libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev libssl-dev libsqlite3-dev zlib1g-dev libicu-dev libspdlog-dev
    libcurl4-openssl-dev
    libspeexdsp-dev libwebrtc-audio-processing-dev
    jackd2 libjack-jackd2-dev
    libboost1.81-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

# Node.js and npm fetch the speech server's source; any installed build of them will do.
if ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null; then sudo="sudo"; else
            echo "setup: these packages are missing and I am not root: ${missing[*]}" >&2
            exit 1
        fi
    fi
    export DEBIAN_FRONTEND=noninteractive
    # jackd2 asks whether to give audio users real-time priority; the station needs no such change.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Further set-up steps (each idempotent) live beside this script as setup-*.sh.
for step in "$here"/setup-*.sh; do
    [ -e "$step" ] || continue
    if [ "$(basename "$step")" = "setup-whisper.sh" ] && [ "$speech_server" = "optional" ]; then
        if ! bash "$step"; then
            echo "setup: WARNING: the speech server could not be built (see above); the station runs with" \
                "transcription unavailable. 'bash scripts/setup-whisper.sh' tries again." >&2
        fi
        continue
    fi
    bash "$step"
done
