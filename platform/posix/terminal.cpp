/*
 * Tells whether a stream is a terminal; a null stream is not.
 */
#include <unistd.h>

#include "platform/platform.h"

bool platform_is_terminal(FILE* stream) { return stream && isatty(fileno(stream)) == 1; }
