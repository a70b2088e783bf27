// The Windows entry: the command line is the system's own (GetCommandLineA),
// so the arguments the C runtime split from it are not used.
#include "app/process.h"

int main() { tidy::StartProcess(); }
