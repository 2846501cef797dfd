// Placeholder until the desktop shell lands.
extern "C" int vno_shell_placeholder() { return 0; }
