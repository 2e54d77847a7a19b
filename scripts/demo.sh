#!/usr/bin/env bash
# Builds the installer and runs it once, silently, in a sandbox.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
./build/setup-stub
