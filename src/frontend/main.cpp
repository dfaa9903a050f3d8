// The executable's entry: the runtime's own entry function does everything (SDL's Windows entry
// calls it the same way, with the command line as UTF-8 words).
#include "frontend/startup.h"

int main(int argc, char** argv) { return SDL_main(argc, argv); }
