#include "HelpWindow.h"

#include <QFile>
#include <QTextBrowser>

namespace tarvex::app {

void ShowHelp(QWidget* owner) {
    const QString name = QStringLiteral("TarvexHelp");
    auto* help = owner->findChild<QTextBrowser*>(name, Qt::FindDirectChildrenOnly);
    if (!help) {
        // A window of the dialog's own, so that the modal dialog leaves it usable.
        help = new QTextBrowser(owner);
        help->setObjectName(name);
        help->setWindowFlags(Qt::Window);
        help->setWindowTitle(QStringLiteral("Tarvex Help"));
        help->setOpenExternalLinks(false);
        QFile page(QStringLiteral(":/res/help.html"));
        if (page.open(QIODevice::ReadOnly)) help->setHtml(QString::fromUtf8(page.readAll()));
        help->resize(720, 640);
    }
    help->show();
    help->raise();
    help->activateWindow();
}

}  // namespace tarvex::app
