// tarnvik: a CANopen master on a port, from a shell.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line/interrupt.h"
#include "run.h"

int main(int argc, char **argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    cli::InstallInterruptHandler();
    return cli::Run(words, stdout, stderr, stdin);
}
