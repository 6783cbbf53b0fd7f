// The program's entry point; everything happens in the shell's run().
#include "app/shell/run.h"

int main(int argc, char** argv) { kesta::app::run(argc, argv); }
