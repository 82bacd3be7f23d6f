#include <cstdio>

#include "renderer/frame.h"

// The broken-pipe signal keeps its default: a reader that goes away ends the program.
int main(int argc, char** argv) { return sonaro_run(argc, argv, stdin, stdio_sink(stdout), stderr); }
