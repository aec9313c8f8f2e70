/* A failure counter and CHECK for the plain-C test programs. */
#ifndef QXL_C_CHECK_H
#define QXL_C_CHECK_H

#include <stdio.h>

/* Static, so each source file that includes this header counts on its own. */
static int failures = 0;

/* A failure is counted and the program goes on; the do-while makes the macro one statement, usable
   before else. */
#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

#endif
