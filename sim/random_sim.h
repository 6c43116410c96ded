// Random bytes of the device simulator (random_sim.cpp): getrandom() and
// getentropy() answered from a seeded sequence.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The configured seed, or -1 without a "random" line.
long long random_sim_seed();
// The bytes of the sequence of `seed` from word `first_word` on: what a
// process's getrandom calls return, each call from the next whole word.
void random_sim_bytes(uint64_t seed, uint64_t first_word, unsigned char *out, size_t length);
