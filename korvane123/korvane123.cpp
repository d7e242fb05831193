// Entry of the korvane123 command-line player.
#include "korvane123/main_flow.hpp"

int main(int argc, char** argv) { return korvane123::player_main(argc, argv); }
