#pragma once
namespace vno {
// The start-up sequence; returns the process's exit code.
int run(int argc, char** argv);
}
