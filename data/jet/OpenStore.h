#pragma once

#include "data/store/EnterpriseStore.h"

// Opens the enterprise database at path for reading, whatever its kind (the
// product's SQLite store, or a Jet 4.0 file read into memory), as an SQLite
// handle on which the table 外商 can be queried. Checks the password where
// the file carries one. Throws QuorvaneError with a message naming the file
// and the cause. The file is never modified.
SqliteDatabase openEnterpriseStore(const QString &path, const QString &password,
                                   const LoadProgress &progress = {});
