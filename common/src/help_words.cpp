/*
 * Scans the arguments from the left and lets the first matching word decide, so "-v -h" prints the
 * version; a match prints and returns without ending the process.
 */
#include "help_words.h"

#include <cstdio>
#include <cstring>

bool dvr_answer_help_words(int argc, char **argv, const char *name, const char *version, const char *usage)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("%s %s\n", name, version);
            return true;
        }
    }
    return false;
}
