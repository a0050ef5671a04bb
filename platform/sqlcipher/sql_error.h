#pragma once

#include "core/errors.h"

// A failure of the encrypted database: SQLite's own message, and its primary result
// code (0 when this layer refused the call itself).
class SqlError : public AppError {
public:
    explicit SqlError(QString message, int code = 0) : AppError(std::move(message)), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// The file does not open under the given key: a wrong key, or not a database at all.
// The owner of the file decides whether to wipe it and start again.
class NotADatabaseError : public SqlError {
public:
    using SqlError::SqlError;
};

// The file is a plain, unencrypted SQLite database, or the cipher is not active in the
// linked library. Never opened, never written.
class UnencryptedDatabaseError : public SqlError {
public:
    using SqlError::SqlError;
};
