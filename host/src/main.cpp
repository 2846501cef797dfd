// The process entry point does nothing but run the start-up sequence.
#include "startup.hpp"

int main(int argc, char** argv) { return vno::run(argc, argv); }
