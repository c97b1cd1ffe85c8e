#pragma once
// The dialog under test, shown on the offscreen platform with its outside
// world replaced: message boxes are recorded instead of shown, "Open" and
// "Save scenario…" answer with a prepared file (or a cancel), and the tick
// count is fixed. The working folder is a fresh one, so that result files land there.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "ControlIds.h"
#include "FixedTicks.h"
#include "TarvexDlg.h"
#include "TempDir.h"

namespace tarvex::app::testing {

// Test classes register themselves by name; the test program runs the one named
// on its command line, or all of them.
using SuiteFactory = std::function<std::unique_ptr<QObject>()>;
std::map<QString, SuiteFactory>& Suites();
struct RegisterSuite {
    RegisterSuite(const char* name, SuiteFactory factory) { Suites()[QString::fromLatin1(name)] = std::move(factory); }
};
#define TARVEX_TEST_SUITE(Class) \
    static const RegisterSuite register##Class(#Class, [] { return std::make_unique<Class>(); })

inline constexpr std::uint32_t kTick = 271828;

class Session {
public:
    Session() : m_previousFolder(QDir::currentPath()) {
        QDir::setCurrent(QString::fromStdString(folder.path().string()));
        dlg.SetMessageBoxHook([this](QWidget*, const QString& text) { boxes << text; });
        dlg.SetFileChooser([this](QWidget*) {
            ++chooserCalls;
            return chosenFile;
        });
        dlg.SetScenarioFileChooser([this](QWidget*) {
            ++scenarioChooserCalls;
            return scenarioFile;
        });
        dlg.SetTickSource(&ticks);
        dlg.show();
        [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(&dlg);
    }
    ~Session() { QDir::setCurrent(m_previousFolder); }

    QLineEdit* edit(int id) const { return dlg.DlgItem<QLineEdit>(id); }
    QAbstractButton* button(int id) const { return dlg.DlgItem<QAbstractButton>(id); }
    QComboBox* combo(int id) const { return dlg.DlgItem<QComboBox>(id); }
    QListWidget* navList() const { return dlg.DlgItem<QListWidget>(IDC_NAV_LIST); }

    QStringList navLines() const {
        QStringList lines;
        for (int i = 0; i < navList()->count(); ++i) lines << navList()->item(i)->text();
        return lines;
    }

    void click(int id) { QTest::mouseClick(button(id), Qt::LeftButton); }

    // Replaces the text of a field by typing, as a user selects it all and types over it.
    void type(int id, const QString& text) {
        QLineEdit* field = edit(id);
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Replaces the text of a field with text from the clipboard.
    void paste(int id, const QString& text) {
        QApplication::clipboard()->setText(text);
        QLineEdit* field = edit(id);
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }

    // Moves the K-way selection with the arrow keys, one item at a time.
    void chooseKWay(int index) {
        QComboBox* kWay = combo(IDC_K_WAY);
        kWay->setFocus();
        while (kWay->currentIndex() < index) QTest::keyClick(kWay, Qt::Key_Down);
        while (kWay->currentIndex() > index) QTest::keyClick(kWay, Qt::Key_Up);
    }

    // Chooses an item of the window menu, as a click on it does.
    void windowMenu(quint32 command) {
        for (QAction* action : dlg.GetSystemMenu()->actions())
            if (!action->isSeparator() && action->data().toUInt() == command) action->trigger();
    }

    int focusId() const {
        for (int id = IDC_BANNER; id <= IDC_JOINTLY; ++id)
            if (dlg.GetDlgItem(id) && dlg.GetDlgItem(id)->hasFocus()) return id;
        return -1;
    }

    tarvex::testing::TempDir folder;
    FixedTicks ticks{kTick};
    QStringList boxes;
    std::optional<QString> chosenFile;
    int chooserCalls = 0;
    std::optional<QString> scenarioFile;   // what "Save scenario…" is answered
    int scenarioChooserCalls = 0;
    CTarvexDlg dlg;

private:
    QString m_previousFolder;
};

}  // namespace tarvex::app::testing
