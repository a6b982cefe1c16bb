#!/usr/bin/env bash
# Fails, naming each file and line, when a tracked C++ source differs from what clang-format
# makes of it under the repository's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
