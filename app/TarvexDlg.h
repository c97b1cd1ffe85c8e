#pragma once
// The Tarvex dialog: the general parameters, the LD and model entry areas and
// the navigation list, with the whole simulation state as its own members.
// Every command reads the fields back, calls the engine or the model entry,
// and lists what it has to say in the navigation list.
#include <QIcon>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "Outside.h"
#include "SimulationState.h"
#include "DialogWindow.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace tarvex::app {

class CTarvexDlg : public DialogWindow, public SimulationState {
    Q_OBJECT

public:
    enum { IDD = 102, IDS_ABOUTBOX = 101, IDR_MAINFRAME = 128 };
    static constexpr quint32 IDM_ABOUTBOX = 0x0010;
    static constexpr quint32 IDM_SAVESCENARIO = 0x0020;   // past the About box's 16 .. 31

    explicit CTarvexDlg(QWidget* parent = nullptr);
    ~CTarvexDlg() override;

    // "Open" asks this for the penetrance file; nothing means the user cancelled.
    using FileChooser = std::function<std::optional<QString>(QWidget* owner)>;
    void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    // The file-open dialog of the system, as "Open" shows it.
    static std::optional<QString> ChoosePenetranceFile(QWidget* owner);
    // "Save scenario…" asks this for the file to write.
    void SetScenarioFileChooser(FileChooser chooser) { m_chooseScenarioFile = std::move(chooser); }
    static std::optional<QString> ChooseScenarioFile(QWidget* owner);
    // The model "Add" commands seed the generator from this tick count.
    void SetTickSource(TickSource* ticks) { m_ticks = ticks; }

protected:
    void DoDataExchange(DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnSysCommand(quint32 id, qintptr param) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class NavigationSink;
    class RunProgress;
    struct Route;
    static const std::array<Route, 15> kMessageMap;

    void ConnectMessageMap();
    void Command(void (CTarvexDlg::*handler)());
    void OnPaint(QPaintEvent* event);

    void OnSimulate();
    void OnAddLdModel();
    void OnOpenPenetranceFile();
    void OnCheckPenetranceFile();
    void OnAddMdModel();
    void OnHelpButton();
    void OnLdJointly();
    void OnLdLonely();
    void OnLdPosRandom();
    void OnLdPosSpecify();
    void OnMdPosRandom();
    void OnMdPosSpecify();
    void OnPenetranceDirect();
    void OnPenetranceCalculate();
    void OnKWaySelChange();
    void OnSaveScenario();
    void AppendLine(const QString& line);

    // The frame of every radio handler: read-back, the effects if the group now
    // holds the clicked button's value, write-back.
    template <class Effects>
    void RadioFrame(const std::int32_t& member, std::int32_t value, Effects effects);
    std::array<QLineEdit*, 4> MdMafFields() const;
    std::array<QLineEdit*, 4> MdPositionFields() const;
    void ShowPenetranceSource(bool calculate);
    void SetBannerFont();

    // control members
    QLineEdit* m_editLdMaf1 = nullptr;
    QLineEdit* m_editLdPos1 = nullptr;
    QLineEdit* m_editLdPos2 = nullptr;
    QLineEdit* m_editMdPos1 = nullptr;
    QLineEdit* m_editMdPos2 = nullptr;
    QLineEdit* m_editMdPos3 = nullptr;
    QLineEdit* m_editMdPos4 = nullptr;
    QLineEdit* m_editMes = nullptr;
    QLineEdit* m_editPrevalence = nullptr;
    QComboBox* m_comboKWay = nullptr;
    QComboBox* m_comboModel = nullptr;
    QLineEdit* m_editMdMaf1 = nullptr;
    QLineEdit* m_editMdMaf2 = nullptr;
    QLineEdit* m_editMdMaf3 = nullptr;
    QLineEdit* m_editMdMaf4 = nullptr;
    QPushButton* m_btnOpen = nullptr;
    QListWidget* m_navList = nullptr;
    QIcon m_hIcon;

    std::unique_ptr<NavigationSink> m_sink;
    QProgressBar* m_progress = nullptr;
    FileChooser m_chooseFile;
    FileChooser m_chooseScenarioFile;
    SystemTicks m_systemTicks;
    TickSource* m_ticks = &m_systemTicks;
    ProcessClock m_clock;
    bool m_running = false;
    bool m_closePending = false;
};

}  // namespace tarvex::app
