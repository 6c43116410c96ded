/*
 * Hands the run to clockdrift_main, whose result becomes the exit status.
 */
#include "dispatch.h"

int main(int argc, char **argv) { return clockdrift_main(argc, argv); }
