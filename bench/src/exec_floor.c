/* The exec floor: the cheapest dynamically linked program there is. Its wall
 * time per run is what any tool pays before it does any work of its own
 * (fork, exec, the dynamic loader mapping the C library, exit). */
int main(void) { return 0; }
