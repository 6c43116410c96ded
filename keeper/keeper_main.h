// The whole run of clockdrift-keeper; returns the exit status.
#pragma once

int keeper_main(int argc, char **argv);
