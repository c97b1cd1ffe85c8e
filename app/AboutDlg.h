#pragma once
// The About box: the icon, the name and version, and "确定".
#include "DialogWindow.h"

namespace tarvex::app {

class CAboutDlg : public DialogWindow {
    Q_OBJECT

public:
    enum { IDD = 100 };
    explicit CAboutDlg(QWidget* parent = nullptr) : DialogWindow(IDD, parent) {}
};

}  // namespace tarvex::app
