#pragma once

#include "data/store/EnterpriseStore.h"

// Reads a Jet 4.0 file into an SQLite database held in memory, after
// checking its password (the reader itself ignores it).
SqliteDatabase openJetStore(const QString &path, const QString &password,
                            const LoadProgress &progress = {});
