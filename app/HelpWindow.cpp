#include "HelpWindow.h"

#include <QFile>
#include <QKeyEvent>
#include <QTextBrowser>

#include "DataExchange.h"
#include "Limits.h"

namespace tarvex::app {

namespace {

// The help text in a window of its own, which Escape closes.
class HelpBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        QTextBrowser::keyPressEvent(event);
    }
};

// The ranges the page names, from the table the fields are checked against.
QString WithLimits(QString page) {
    return page.replace("%MAX_INDIVIDUALS%", QString::number(Limits::kIndividuals.high))
        .replace("%MAX_SNPS%", QString::number(Limits::kSnps.high))
        .replace("%MAX_BACKGROUND_MAF%", FormatNumber(Limits::kBackgroundMaf.high))
        .replace("%MAX_MODEL_MAF%", FormatNumber(Limits::kMaxModelMaf))
        .replace("%FILE_NAME_CHARS%", QString::number(Limits::kFileNameChars));
}

}  // namespace

void ShowHelp(QWidget* owner) {
    const QString name = QStringLiteral("TarvexHelp");
    auto* help = owner->findChild<QTextBrowser*>(name, Qt::FindDirectChildrenOnly);
    if (!help) {
        // A window of the dialog's own, so that the modal dialog leaves it usable.
        help = new HelpBrowser(owner);
        help->setObjectName(name);
        help->setWindowFlags(Qt::Window);
        help->setWindowTitle(QStringLiteral("Tarvex Help"));
        help->setOpenExternalLinks(false);
        QFile page(QStringLiteral(":/res/help.html"));
        if (page.open(QIODevice::ReadOnly)) help->setHtml(WithLimits(QString::fromUtf8(page.readAll())));
        help->resize(720, 640);
    }
    help->show();
    help->raise();
    help->activateWindow();
}

}  // namespace tarvex::app
