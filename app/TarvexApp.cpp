#include "TarvexApp.h"

#include "TarvexDlg.h"

namespace tarvex::app {

CTarvexApp::CTarvexApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Tarvex"));
    // The settings key of the application; nothing is stored under it.
    setOrganizationName(QStringLiteral("应用程序向导生成的本地应用程序"));
}

bool CTarvexApp::InitInstance() {
    CTarvexDlg dlg;
    dlg.exec();
    return false;
}

}  // namespace tarvex::app
