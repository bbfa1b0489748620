# The settings of build/, read by the play, capture and test commands (tools/play.sh,
# tools/capture.sh, tools/test.sh). One set for all three, so that each, run after another, builds
# only what the one before did not: a change of settings would compile every source again.
# Release is -O3, the level the plain test suite checks the generated images at.
build_settings=(-DCMAKE_BUILD_TYPE=Release)
