#!/usr/bin/env bash
# Checks that run after both test suites: every fuzz target for 60 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fuzz.sh 60
