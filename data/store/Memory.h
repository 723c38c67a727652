#pragma once

// Hands the memory a large piece of work grew and freed back to the system,
// where the C library keeps it otherwise (many small blocks, one arena per
// thread).
void giveBackMemory();
