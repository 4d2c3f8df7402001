// The tool as a function: a command line in, an exit status out. main()
// calls it; the benchmark and the tests of the tool's parts may too.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// `words` without the program name. Results to `out`, errors and progress
// to `err`; `in` is read by the shell.
int Run(const std::vector<std::string> &words, std::FILE *out, std::FILE *err, std::FILE *in);

} // namespace cli
