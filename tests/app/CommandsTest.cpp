// The commands around the run: "Open", "Help", the error box of a failing
// command, the window menu with the About box, F1, and the run's progress.
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>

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
        s.click(1034);
        QCOMPARE(s.chooserCalls, 1);
        QVERIFY(s.button(1038)->isEnabled());
        QCOMPARE(s.edit(1037)->text(), QString());
        QVERIFY(s.dlg.m_penetranceFile.empty());
    }

    void openConfirmedShowsPath() {
        Session s;
        s.type(1005, "0123");   // "Open" reads back and writes back
        s.chosenFile = QStringLiteral("/data/pen 2way.txt");
        s.click(1034);
        QCOMPARE(s.edit(1037)->text(), *s.chosenFile);
        QCOMPARE(s.dlg.m_penetranceFile, std::string("/data/pen 2way.txt"));
        QCOMPARE(s.edit(1005)->text(), QStringLiteral("123"));
        QVERIFY(s.button(1038)->isEnabled());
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
        s.click(1034);
        QCOMPARE(typedName, QStringLiteral("*.txt"));
        QCOMPARE(s.edit(1037)->text(), wanted + ".txt");
    }

    // "Help" reads nothing: one line per click, even while a field is refused.
    // Appending does not scroll the list.
    void helpLinesDoNotScroll() {
        Session s;
        s.type(1006, "");
        for (int i = 0; i < 120; ++i) s.click(1003);
        QVERIFY(s.boxes.isEmpty());
        QCOMPARE(s.navLines(), QStringList(120, "Help Button!  waiting......"));
        QTRY_VERIFY(s.navList()->verticalScrollBar()->maximum() > 0);
        QCOMPARE(s.navList()->verticalScrollBar()->value(), 0);
    }

    // An error raised in a command ends it with a box showing its text; the
    // dialog stays open with the lines listed so far.
    void failingCommandShowsBox() {
        Session s;
        s.type(1010, "no folder/out.txt");
        s.click(1004);
        QCOMPARE(s.boxes.size(), 1);
        QVERIFY(s.boxes[0].contains("no folder/out.txt"));
        QCOMPARE(s.navLines().first(), QStringLiteral("================================"));
        QVERIFY(!s.navLines().contains("file saved!"));
        QVERIFY(s.dlg.isVisible());
        s.click(1003);   // and it goes on taking commands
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
        QCOMPARE(texts.first(), QStringLiteral("Tarvex 1.0 版"));
        QCOMPARE(texts.size(), 2);
        QVERIFY(iconShown);
        QVERIFY(s.dlg.isVisible());
        QVERIFY(s.navLines().isEmpty());
    }

    // Alt+Space opens the same menu; its Close ends the dialog without a read-back.
    void windowMenuByKeyCloses() {
        Session s;
        s.type(1006, "");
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
                                 "tarvex check-penetrance FILE --k K"})
            QVERIFY2(text.contains(part), part);
        QVERIFY(s.navLines().isEmpty());
    }

    // The bar shows while the file is written and the window is repainted
    // meanwhile; it is gone when the run is over.
    void runShowsProgress() {
        Session s;
        auto* bar = s.dlg.findChild<QProgressBar*>();
        QVERIFY(bar && !bar->isVisible());
        bool shownDuringRun = false;
        int value = 0;
        QTimer::singleShot(0, [&] {
            shownDuringRun = bar->isVisible();
            value = bar->value();
        });
        s.click(1004);
        QVERIFY(shownDuringRun);
        QCOMPARE(value, bar->maximum());
        QVERIFY(!bar->isVisible());
        QCOMPARE(s.navLines().at(s.navLines().size() - 2), QStringLiteral("file saved!"));
    }
};

TARVEX_TEST_SUITE(CommandsTest);

}  // namespace tarvex::app::testing

#include "CommandsTest.moc"
