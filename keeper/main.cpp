/*
 * Hands the arguments to keeper_main and returns its exit status.
 */
#include "keeper_main.h"

int main(int argc, char **argv) { return keeper_main(argc, argv); }
