// Runs the suite named by the first argument (all of them without one); the
// remaining arguments go to Qt Test.
#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "AppTest.h"
#include "FileChooser.h"

namespace tarvex::app::testing {
std::map<QString, SuiteFactory>& Suites() {
    static std::map<QString, SuiteFactory> suites;
    return suites;
}
}  // namespace tarvex::app::testing

namespace {

// "--choose-file open|save PATH": runs the real file dialog, picks PATH in it and
// prints what it returned; for tests that watch what the dialog leaves behind.
int ChooseFileAndExit(const QString& use, const QString& path) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll.stop();
            chooser->selectFile(path);
            QMetaObject::invokeMethod(chooser, &QDialog::accept, Qt::QueuedConnection);
        }
    });
    poll.start(10);
    const auto chosen = tarvex::app::ChooseFile(
        nullptr, use == "save" ? tarvex::app::FileUse::SaveScenario : tarvex::app::FileUse::OpenPenetrance);
    std::printf("%s\n", chosen ? qPrintable(*chosen) : "");
    return chosen ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using tarvex::app::testing::Suites;
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == "--choose-file") return ChooseFileAndExit(args[2], args[3]);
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
