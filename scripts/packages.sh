# Debian packages the build needs; sourced by run.sh and test.sh.
KORVANE_BUILD_PACKAGES=(
  build-essential cmake pkg-config
  liballegro4-dev libvorbis-dev libogg-dev zlib1g-dev libmpg123-dev
)
# Extra packages for the tests: the test framework, a display and sound capture for the
# Allegro output test, a terminal for the ui test, Ogg/Vorbis and MP3 fixture encoders, the MP3
# reference decoder, xz for the corpus files kept compressed, and sox for sample files.
KORVANE_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth tmux vorbis-tools lame mpg123 xz-utils sox
)
