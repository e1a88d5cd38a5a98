#!/bin/sh
# Makes the README's pictures of the main window and the operator dialogs
# again (docs/images), from the windows as the current build draws them,
# offscreen. Run it after changing a window: the dialogs test compares the
# pictures with what the windows draw and fails until they agree.
# Builds into build/ (or the folder given as $1) first.
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build}"
./scripts/build.sh "$dir"
QT_QPA_PLATFORM=offscreen VORN_DIALOG_PICTURES="$PWD/docs/images" \
  "$dir/tests/shell_dialogs_test" --gtest_filter='PicturesTest.*' --gtest_brief=1
echo "pictures made in docs/images"
