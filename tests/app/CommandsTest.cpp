// The commands around the run: "Open" (and what file dialogs leave behind),
// "Help", whole navigation lines, the error box of a failing command, the
// window menu with the About box, F1, and the run's progress.
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>

#include "AppTest.h"

namespace tarvex::app::testing {

namespace {

// Runs `inspect` on the modal window that opens next, once it is up.
void WhenModalOpens(std::function<void(QWidget*)> inspect) {
    QTimer::singleShot(0, [inspect = std::move(inspect)] {
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
        inspect(QApplication::activeModalWidget());
    });
}

QPoint Background(const CTarvexDlg& dlg) {
    return dlg.MapDialogRect(QRect(300, 170, 1, 1)).topLeft();   // inside the LD frame, between controls
}

}  // namespace

class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    void openCancelledStillEnablesCheck() {
        Session s;
        s.click(IDC_OPEN);
        QCOMPARE(s.chooserCalls, 1);
        QVERIFY(s.button(IDC_CHECK)->isEnabled());
        QCOMPARE(s.edit(IDC_PENETRANCE_FILE)->text(), QString());
        QVERIFY(s.dlg.m_penetranceFile.empty());
    }

    void openConfirmedShowsPath() {
        Session s;
        s.type(IDC_SNPS, "0123");   // "Open" reads back and writes back
        s.chosenFile = QStringLiteral("/data/pen 2way.txt");
        s.click(IDC_OPEN);
        QCOMPARE(s.edit(IDC_PENETRANCE_FILE)->text(), *s.chosenFile);
        QCOMPARE(s.dlg.m_penetranceFile, std::string("/data/pen 2way.txt"));
        QCOMPARE(s.edit(IDC_SNPS)->text(), QStringLiteral("123"));
        QVERIFY(s.button(IDC_CHECK)->isEnabled());
        QVERIFY(s.navLines().isEmpty());
    }

    // The real chooser: "*.txt" as the name, "txt" appended when none is typed,
    // the filter "*txt", and a name that need not exist yet.
    void fileChooserAsAsked() {
        Session s;
        s.dlg.SetFileChooser(CTarvexDlg::ChoosePenetranceFile);
        const QString wanted = QString::fromStdString(s.folder.file("table"));
        QString typedName;
        WhenModalOpens([&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            QVERIFY(chooser);
            QCOMPARE(chooser->defaultSuffix(), QStringLiteral("txt"));
            QCOMPARE(chooser->nameFilters(), QStringList{"*txt"});
            QCOMPARE(chooser->fileMode(), QFileDialog::AnyFile);
            QCOMPARE(chooser->acceptMode(), QFileDialog::AcceptOpen);
            if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit")) typedName = name->text();
            chooser->selectFile(wanted);
            QMetaObject::invokeMethod(chooser, &QDialog::accept);
        });
        s.click(IDC_OPEN);
        QCOMPARE(typedName, QStringLiteral("*.txt"));
        QCOMPARE(s.edit(IDC_PENETRANCE_FILE)->text(), wanted + ".txt");
    }

    // The file dialogs leave nothing in the user's folders: no history, no last folder.
    void choosersWriteNoSettings() {
        const tarvex::testing::TempDir home;
        const tarvex::testing::TempDir picks;
        const QString homePath = QString::fromStdString(home.path().string());
        for (const QString use : {"open", "save"}) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", homePath);
            env.insert("XDG_CONFIG_HOME", homePath + "/.config");
            env.insert("XDG_DATA_HOME", homePath + "/.local/share");
            env.insert("XDG_CACHE_HOME", homePath + "/.cache");
            env.insert("QT_QPA_PLATFORM", "offscreen");
            child.setProcessEnvironment(env);
            const QString picked = QString::fromStdString(picks.file("picked." + use.toStdString()));
            child.start(QCoreApplication::applicationFilePath(), {"--choose-file", use, picked});
            QVERIFY(child.waitForFinished(30000));
            QCOMPARE(child.exitCode(), 0);
            QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), picked);
        }
        QCOMPARE(QDir(homePath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Every line is shown whole: a line wider than the list makes it scroll
    // sideways (without moving it), and each line's tooltip holds all of it.
    void longLinesStayWhole() {
        Session s;
        s.type(IDC_CASES, "3");
        s.type(IDC_CONTROLS, "2");
        s.type(IDC_SNPS, "2");
        s.click(IDC_LD_ADD);   // a random pair among one position: refused with a long line
        s.click(IDC_SIMULATE);
        QListWidget* list = s.navList();
        QCOMPARE(list->textElideMode(), Qt::ElideNone);
        int widest = 0;
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            QCOMPARE(item->toolTip(), item->text());
            const int needed = list->fontMetrics().horizontalAdvance(item->text());
            QVERIFY2(list->visualItemRect(item).width() >= needed, qPrintable(item->text()));
            widest = std::max(widest, needed);
        }
        QVERIFY(widest > list->viewport()->width());
        QTRY_VERIFY(list->horizontalScrollBar()->maximum() > 0);
        QCOMPARE(list->horizontalScrollBar()->value(), 0);
    }

    // "Help" reads nothing: one line per click, even while a field is refused.
    // Appending does not scroll the list.
    void helpLinesDoNotScroll() {
        Session s;
        s.type(IDC_CASES, "");
        for (int i = 0; i < 120; ++i) s.click(IDC_HELP);
        QVERIFY(s.boxes.isEmpty());
        QCOMPARE(s.navLines(), QStringList(120, "Help Button!  waiting......"));
        QTRY_VERIFY(s.navList()->verticalScrollBar()->maximum() > 0);
        QCOMPARE(s.navList()->verticalScrollBar()->value(), 0);
    }

    // An error raised in a command ends it with a box showing its text; the
    // dialog stays open with the lines listed so far.
    void failingCommandShowsBox() {
        Session s;
        s.type(IDC_FILE_NAME, "no folder/out.txt");
        s.click(IDC_SIMULATE);
        QCOMPARE(s.boxes.size(), 1);
        QVERIFY(s.boxes[0].contains("no folder/out.txt"));
        QCOMPARE(s.navLines().first(), QStringLiteral("================================"));
        QVERIFY(!s.navLines().contains("file saved!"));
        QVERIFY(s.dlg.isVisible());
        s.click(IDC_HELP);   // and it goes on taking commands
        QCOMPARE(s.navLines().last(), QStringLiteral("Help Button!  waiting......"));
    }

    void aboutFromBackgroundMenu() {
        Session s;
        QTest::mouseClick(s.dlg.windowHandle(), Qt::RightButton, {}, Background(s.dlg));
        QMenu* menu = s.dlg.GetSystemMenu();
        QTRY_VERIFY(menu->isVisible());
        const QList<QAction*> items = menu->actions();
        QVERIFY(items.size() >= 2 && items[items.size() - 2]->isSeparator());
        QCOMPARE(items.last()->text(), QStringLiteral("关于 Tarvex(&A)..."));

        QStringList texts;
        QString caption;
        bool iconShown = false;
        WhenModalOpens([&](QWidget* about) {
            caption = about->windowTitle();
            for (auto* label : about->findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) texts << label->text();
                iconShown |= !label->pixmap().isNull();
            }
            auto* ok = about->findChild<QPushButton*>();
            QCOMPARE(ok->text(), QStringLiteral("确定"));
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        QTest::keyClick(menu, Qt::Key_A);

        QCOMPARE(caption, QStringLiteral("关于 Tarvex"));
        QCOMPARE(texts, QStringList({"Tarvex 1.0 版", "F1: help"}));
        QVERIFY(iconShown);
        QVERIFY(s.dlg.isVisible());
        QVERIFY(s.navLines().isEmpty());
    }

    // Alt+Space opens the same menu; its Close ends the dialog without a read-back.
    void windowMenuByKeyCloses() {
        Session s;
        s.type(IDC_CASES, "");
        QTest::keyClick(&s.dlg, Qt::Key_Space, Qt::AltModifier);
        QMenu* menu = s.dlg.GetSystemMenu();
        QTRY_VERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_C);
        QCOMPARE(s.dlg.result(), int(QDialog::Rejected));
        QVERIFY(!s.dlg.isVisible());
        QVERIFY(s.boxes.isEmpty());
    }

    void f1OpensHelp() {
        Session s;
        QTest::keyClick(&s.dlg, Qt::Key_F1);
        auto* help = s.dlg.findChild<QTextBrowser*>();
        QVERIFY(help && help->isVisible());
        const QString text = help->toPlainText();
        for (const char* part : {"MAFlow", "Jointly", "K-way", "Penetrance file", "(1,1), (1,2), (1,3), (2,1)",
                                 "Result file", "CR LF", "tarvex simulate [SCENARIO.toml]",
                                 "tarvex check-penetrance FILE --k K", "ends the program",
                                 "models registered so far are gone", "Save scenario…", "0 – 100000000"})
            QVERIFY2(text.contains(part), part);
        QVERIFY(!text.contains('%'));   // every range filled in
        QTRY_COMPARE(help->horizontalScrollBar()->maximum(), 0);   // nothing cut off on the right
        // whole on the screen it opens on (the offscreen screen: 800 × 600)
        const QRect room = help->screen()->availableGeometry();
        QVERIFY2(room.contains(help->geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4 on %7,%8 %5x%6")
                     .arg(help->x()).arg(help->y()).arg(help->width()).arg(help->height())
                     .arg(room.width()).arg(room.height()).arg(room.x()).arg(room.y())));
        QTest::keyClick(help, Qt::Key_Escape);
        QVERIFY(!help->isVisible());
        QVERIFY(s.dlg.isVisible());
        QVERIFY(s.navLines().isEmpty());
    }

    // The bar shows while the file is written and the window is repainted
    // meanwhile; it is gone when the run is over.
    void runShowsProgress() {
        Session s;
        auto* bar = s.dlg.findChild<QProgressBar*>();
        QVERIFY(bar && !bar->isVisible());
        bool shownDuringRun = false;
        int last = -1;   // the window may be repainted part way (a slow run) or only at the end
        QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) { last = value; });
        QTimer::singleShot(0, [&] { shownDuringRun = bar->isVisible(); });
        s.click(IDC_SIMULATE);
        QVERIFY(shownDuringRun);
        QCOMPARE(last, bar->maximum());
        QVERIFY(!bar->isVisible());
        QCOMPARE(s.navLines().at(s.navLines().size() - 2), QStringLiteral("file saved!"));
    }
};

TARVEX_TEST_SUITE(CommandsTest);

}  // namespace tarvex::app::testing

#include "CommandsTest.moc"
