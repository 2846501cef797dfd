// The process entry point does nothing but run the start-up sequence over
// the packed front end, which only this executable links.
#include "asset_table.hpp"
#include "startup.hpp"

int main(int argc, char** argv) { return vno::run(argc, argv, vno::packed_assets()); }
