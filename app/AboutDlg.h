#pragma once
// The About box: the icon, the name and version, and "确定".
#include "TemplateDialog.h"

namespace tarvex::app {

class CAboutDlg : public TemplateDialog {
    Q_OBJECT

public:
    enum { IDD = 100 };
    explicit CAboutDlg(QWidget* parent = nullptr) : TemplateDialog(IDD, parent) {}
};

}  // namespace tarvex::app
