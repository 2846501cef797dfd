#include "startup.hpp"
// Placeholder until the start-up sequence lands.
namespace vno {
int run(int, char**) { return 0; }
}
