#include "TarvexApp.h"

int main(int argc, char** argv) {
    tarvex::app::CTarvexApp app(argc, argv);
    return app.InitInstance() ? app.exec() : 0;
}
