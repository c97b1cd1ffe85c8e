#include "HelpWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBrowser>

#include "DataExchange.h"
#include "Limits.h"

namespace tarvex::app {

namespace {

const char kHelpName[] = "TarvexHelp";

// The help text in a window of its own, which Escape closes; Ctrl+Home and
// Ctrl+End go to its top and its end.
class HelpBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        if (event->matches(QKeySequence::MoveToStartOfDocument) || event->matches(QKeySequence::MoveToEndOfDocument)) {
            const bool top = event->matches(QKeySequence::MoveToStartOfDocument);
            verticalScrollBar()->triggerAction(top ? QAbstractSlider::SliderToMinimum : QAbstractSlider::SliderToMaximum);
            return;
        }
        QTextBrowser::keyPressEvent(event);
    }
};

// Takes F1 before any window sees it.
class HelpKey : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::HelpContents))
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);   // not the QWindow that passes it on to the widget
        if (!widget) return false;
        QWidget* window = widget->window();
        while ((window->windowType() == Qt::Popup || window->objectName() == kHelpName) && window->parentWidget())
            window = window->parentWidget()->window();
        ShowHelp(window);
        return true;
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

// The window's wish is 720 × 640; on a smaller screen (a laptop's 1366 × 768
// less its panels) it takes what the owner's screen has to spare, whole and
// inside it, title bar included, and the text scrolls.
void FitOnScreen(QWidget& window, const QWidget& owner) {
    const QScreen* screen = owner.screen() ? owner.screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window.resize(720, 640);
        return;
    }
    const QRect room = screen->availableGeometry();
    // what the window system adds outside the window: a title bar above, borders around
    const int title = 40, border = 8;
    const QSize size(std::min(720, room.width() - 2 * border), std::min(640, room.height() - title - border));
    window.resize(size);
    const QPoint centre = owner.isVisible() ? owner.frameGeometry().center() : room.center();
    const int x = std::clamp(centre.x() - size.width() / 2, room.left() + border,
                             room.right() + 1 - border - size.width());
    const int y = std::clamp(centre.y() - size.height() / 2, room.top() + title,
                             room.bottom() + 1 - border - size.height());
    window.move(x, y);
}

}  // namespace

void ShowHelp(QWidget* owner) {
    const QString name = QString::fromLatin1(kHelpName);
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
    }
    FitOnScreen(*help, *owner);
    help->show();
    help->raise();
    help->activateWindow();
}

void OpenHelpOnF1Everywhere() {
    const QString name = QStringLiteral("TarvexHelpKey");
    if (qApp->findChild<HelpKey*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* key = new HelpKey(qApp);
    key->setObjectName(name);
    qApp->installEventFilter(key);
}

}  // namespace tarvex::app
