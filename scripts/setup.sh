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
    build-essential cmake pkg-config git ca-certificates openssl ccache clang-format lld
    libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev libssl-dev libsqlite3-dev zlib1g-dev libicu-dev libspdlog-dev
    libcurl4-openssl-dev
    python3
    libspeexdsp-dev libwebrtc-audio-processing-dev
    jackd2 libjack-jackd2-dev
    libboost1.81-dev
    avahi-daemon libavahi-client-dev dbus iproute2 util-linux
    qt6-base-dev qt6-translations-l10n libqrencode-dev zbar-tools
    fonts-dejavu-core fonts-symbola
)

# Two set-up runs at once (make run and make test in two terminals) install one after the other, and the
# second then finds everything there. The lock is this script itself: readable by every user, never
# created. It is let go before the steps below, which take locks of their own.
exec 8<"${BASH_SOURCE[0]}"
if ! flock -n 8; then
    echo "setup: another set-up run is installing packages; waiting for it"
    flock 8
fi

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
    # Without our lock's descriptor: a daemon that a package starts must not hold the lock for good.
    $sudo apt-get update -qq 8<&-
    # Waits for an apt run that is not ours (unattended upgrades) instead of failing at once.
    $sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}" 8<&-
fi
exec 8<&-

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
