#include "data/store/Memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

void giveBackMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
