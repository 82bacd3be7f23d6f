/*
 * Passes the command line on and returns the result as exit status.
 */
#include "collection/run.h"

int main(int argc, char** argv) { return kolekto_main(argc, argv); }
