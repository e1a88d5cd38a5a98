#!/bin/sh
# Installs what the fuzz and ThreadSanitizer builds need beyond setup.sh:
# Debian's clang and its sanitizer and fuzzer runtimes. Idempotent.
set -eu
cd "$(dirname "$0")/.."
exec ./scripts/setup.sh clang libclang-rt-14-dev
