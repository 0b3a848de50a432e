// --help (-h) and --version (-v) of a program, looked at before anything
// else is made (a window needs a display; these two never do).
#pragma once

// Prints `usage` or "<name> <version>" on standard output and returns true
// when one of the words stands among argv[1..argc); false otherwise.
bool dvr_answer_help_words(int argc, char **argv, const char *name, const char *version, const char *usage);
