#pragma once
// The application: shows the Tarvex dialog modally and ends with it.
#include <QApplication>

namespace tarvex::app {

class CTarvexApp : public QApplication {
    Q_OBJECT

public:
    CTarvexApp(int& argc, char** argv);

    // Runs the dialog; false: the program ends when it returns.
    bool InitInstance();
};

}  // namespace tarvex::app
