// Runs the suite named by the first argument (all of them without one); the
// remaining arguments go to Qt Test.
#include <QApplication>
#include <QTest>

#include "AppTest.h"

namespace tarvex::app::testing {
std::map<QString, SuiteFactory>& Suites() {
    static std::map<QString, SuiteFactory> suites;
    return suites;
}
}  // namespace tarvex::app::testing

int main(int argc, char** argv) {
    using tarvex::app::testing::Suites;
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    const QString only = args.size() > 1 && !args[1].startsWith('-') ? args.takeAt(1) : QString();
    if (!only.isEmpty() && !Suites().count(only)) {
        qCritical("no test suite %s", qPrintable(only));
        return 2;
    }
    int failed = 0;
    for (const auto& [name, make] : Suites()) {
        if (!only.isEmpty() && name != only) continue;
        const std::unique_ptr<QObject> suite = make();
        failed += QTest::qExec(suite.get(), args);
    }
    return failed == 0 ? 0 : 1;
}
