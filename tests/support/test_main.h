#pragma once

#include "support/test_metatypes.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

// Test programs are one per area; each suite registers itself with
// SIMTRIAL_TEST_SUITE(Class) and the shared main runs them all.
namespace TestMain {
using Factory = std::function<std::unique_ptr<QObject>()>;
std::vector<std::pair<const char *, Factory>> &suites();
struct Registrar {
    Registrar(const char *name, Factory factory) { suites().emplace_back(name, std::move(factory)); }
};
} // namespace TestMain

#define SIMTRIAL_TEST_SUITE(Class)                                                                  \
    static const TestMain::Registrar simtrialRegistrar_##Class(                                     \
        #Class, [] { return std::unique_ptr<QObject>(new Class); })

class QApplication;
// Weak in the shared main; a test program defines it to use another application class.
std::unique_ptr<QApplication> createTestApplication(int &argc, char **argv);
