#pragma once

// Points this test program's settings (and Qt's standard paths, in their
// test mode) at a folder of its own, for as long as it runs: test programs
// run side by side (ctest -j) never read what another wrote, and none reads
// the user's own settings.
void useOwnSettings();
