// The program's entry point; everything happens in the shell's run(). A fault that
// escapes it ends the program with one line on standard error and exit code 101.
#include "app/platform/fatal_fault.h"
#include "app/shell/run.h"

int main(int argc, char** argv) {
  kesta::platform::guard_main([&] { kesta::app::run(argc, argv); });
}
