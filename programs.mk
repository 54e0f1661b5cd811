# The programs' paths in the default build, each named once. The Makefile
# includes this file and the scripts source it: every line is an assignment
# that make and the shell read alike.
KORVANE_BUILD=build/default
KORVANE=${KORVANE_BUILD}/window/qt/korvane
KORVANE_CLI=${KORVANE_BUILD}/app/korvane-cli
KORVANE_GEN=${KORVANE_BUILD}/tests/support/korvane-gen
