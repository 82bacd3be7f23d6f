/*
 * Hands the command line to ravkor_main and returns its status.
 */
#include "runner/frame.h"

int main(int argc, char** argv) { return ravkor_main(argc, argv); }
