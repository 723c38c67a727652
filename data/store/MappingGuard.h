#pragma once

#include <cstddef>
#include <functional>

// Reads of a mapped file that another process may cut short while it is
// mapped. Touching a page past the file's new end raises SIGBUS, which
// would end the program; a read run through here returns false instead,
// and the caller drops the file and answers another way.
namespace MappingGuard {

// Runs read on this thread, catching the fault of a page of [begin,
// begin + size) that is gone. read must leave nothing behind to destroy
// when it is cut short: it reads the mapping and writes into memory made
// before it started, and no object it makes itself needs a destructor run.
// A fault anywhere else is the program's own, and ends it as always.
// Guards may nest; the innermost whose range holds the fault returns false.
bool run(const void *begin, size_t size, const std::function<void()> &read);

} // namespace MappingGuard
