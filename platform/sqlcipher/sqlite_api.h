#pragma once

// The SQLCipher build of the SQLite API, with sqlite3_key. Only this layer's sources
// include it; the rest of the app sees SqlCipherDatabase.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>

#include <QString>

namespace SqliteApi {
// Throws the error of rc on db: NotADatabaseError for SQLITE_NOTADB, SqlError otherwise.
[[noreturn]] void fail(sqlite3 *db, int rc);
} // namespace SqliteApi
