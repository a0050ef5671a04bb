#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

// Data-table types that no header of ours defines, declared once. Every suite sees
// this through test_main.h, before any use: suites of one program are compiled as one
// translation unit, where a declaration after a use of the type is an error. Types of
// our own are declared in the header that defines them.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)
