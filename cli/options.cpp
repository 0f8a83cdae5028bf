// The argument walk: option letters into the run's settings, every other
// argument handed to the input expansion, in the order of the arguments.
#include "cli/cli_detail.h"

// Applies the option letters of one argument (the text after its "-").
// Letters outside the table are skipped without a word.
static void apply_option_letters(RunSettings *settings, const char *letters)
{
    for (const char *p = letters; *p; p++) {
        switch (*p) {
        case 'a': settings->all_blocks = true; break;
        case 'c': settings->mode = MODE_COMPACT; break;
        case 'h': settings->show_help = true; break;
        case 'i': settings->ignore_special = true; break;
        case 'n': settings->mode = MODE_NICE; break;
        case 'q': settings->quiet = true; break;
        case 'r': settings->mode = MODE_RAW; break;
        case 's': settings->mode = MODE_SW_VERSION; break;
        case 'v': settings->verbose = true; break;
        default: break;
        }
    }
}

void walk_arguments(int argc, char **argv, RunSettings *settings, InputList *list, InputExpander expand,
                    int *lost)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            apply_option_letters(settings, arg + 1);
            continue;
        }
        expand(arg, list, lost);
    }
}
