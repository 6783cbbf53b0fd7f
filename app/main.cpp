// The program's entry point; everything happens in the shell's run().
int main() { return 0; }
