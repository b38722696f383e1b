// The commands of the client and their help texts.
#pragma once

#include <cstdio>
#include <string>

namespace cli {

struct CommandHelp {
    const char *name;
    const char *usage;
    const char *text;
};

// The command of that name, or null.
const CommandHelp *FindCommand(const std::string &name);

void PrintMainHelp(FILE *out);
void PrintCommandHelp(const CommandHelp &c, FILE *out);

}  // namespace cli
