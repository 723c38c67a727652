#include "data/store/Memory.h"

// Any C library header says which C library this is; only then is
// __GLIBC__ defined.
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void giveBackMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
