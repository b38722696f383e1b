// The command line of the client: options, operands and their checks.
#pragma once

#include "signin.h"

#include <string>
#include <vector>

namespace cli {

// Items of a folder that get and put move at once, and the most allowed.
constexpr int kDefaultJobs = 8;
constexpr int kMaxJobs = 32;

struct Args {
    std::string command;
    std::vector<std::string> operands;
    SignInOptions signIn;
    std::string newPasswordFile;
    std::string secretKeyFile;
    std::string accessKey;
    std::string bucket;
    std::string jobsText;  // -j / --jobs as given
    std::string sessionFor;  // login --for DURATION
    int jobs = kDefaultJobs;
    bool longFormat = false;
    bool recursive = false;
    bool quiet = false;
    bool daemon = false;   // mount: detach once mounted
    bool help = false;
    bool version = false;
    std::vector<std::string> flagsSeen;  // for the per-command check
};

// Parses the command line. Returns -1 when fine, else an exit code after a
// message. A secret given as an option value is wiped from argv.
int ParseArgs(int argc, char **argv, Args &a);

// Checks that each option given applies to the command, and the number of
// operands. Returns -1 when fine, else an exit code after a message.
int CheckOptions(const Args &a);
int CheckOperandCount(const Args &a);

// Reads the value of -j into jobs. Returns -1 when fine, else an exit code
// after a message.
int ParseJobs(Args &a);

}  // namespace cli
