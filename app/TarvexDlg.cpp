#include "TarvexDlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QSaveFile>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

#include "AboutDlg.h"
#include "ControlIds.h"
#include "DataExchange.h"
#include "DialogRun.h"
#include "FileChooser.h"
#include "HelpWindow.h"
#include "Limits.h"
#include "ModelEntry.h"
#include "SavedScenario.h"
#include "Simulation.h"

namespace tarvex::app {

namespace {

// Opens the first `count` fields and makes the others read-only.
void OpenFirst(const std::array<QLineEdit*, 4>& fields, int count) {
    for (int i = 0; i < 4; ++i) DialogWindow::SetReadOnly(fields[i], i >= count);
}

}  // namespace

// The navigation list as the engine and the model entry see it.
class CTarvexDlg::NavigationSink : public MessageSink {
public:
    explicit NavigationSink(CTarvexDlg& dialog) : m_dialog(dialog) {}
    void append(const std::string& line) override { m_dialog.AppendLine(QString::fromStdString(line)); }

private:
    CTarvexDlg& m_dialog;
};

// Shows the progress bar for the length of a run and keeps the window painted
// meanwhile; the user's input waits until the run is over, and so does closing.
class CTarvexDlg::RunProgress {
public:
    explicit RunProgress(CTarvexDlg& dialog) : m_dialog(dialog) {
        m_dialog.m_running = true;
        m_dialog.m_progress->setValue(0);
        m_dialog.m_progress->show();
        m_sinceRepaint.start();
    }
    ~RunProgress() {
        m_dialog.m_progress->hide();
        m_dialog.m_running = false;
        if (m_dialog.m_closePending) QMetaObject::invokeMethod(&m_dialog, &QWidget::close, Qt::QueuedConnection);
    }
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    void operator()(std::int64_t done, std::int64_t total) {
        if (m_sinceRepaint.elapsed() < 50 && done < total) return;
        m_sinceRepaint.restart();
        m_dialog.m_progress->setValue(total > 0 ? static_cast<int>(done * kSteps / total) : kSteps);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    static constexpr int kSteps = 1000;

private:
    CTarvexDlg& m_dialog;
    QElapsedTimer m_sinceRepaint;
};

std::optional<QString> CTarvexDlg::ChoosePenetranceFile(QWidget* owner) {
    return ChooseFile(owner, FileUse::OpenPenetrance);
}

std::optional<QString> CTarvexDlg::ChooseScenarioFile(QWidget* owner) {
    return ChooseFile(owner, FileUse::SaveScenario);
}

struct CTarvexDlg::Route {
    int id;
    void (CTarvexDlg::*handler)();
};

// Clicks, and the K-way selection change, to their handlers.
const std::array<CTarvexDlg::Route, 15> CTarvexDlg::kMessageMap = {{
    {IDC_SIMULATE, &CTarvexDlg::OnSimulate},
    {IDC_LD_ADD, &CTarvexDlg::OnAddLdModel},
    {IDC_OPEN, &CTarvexDlg::OnOpenPenetranceFile},
    {IDC_CHECK, &CTarvexDlg::OnCheckPenetranceFile},
    {IDC_MD_ADD, &CTarvexDlg::OnAddMdModel},
    {IDC_HELP, &CTarvexDlg::OnHelpButton},
    {IDC_JOINTLY, &CTarvexDlg::OnLdJointly},
    {IDC_LONELY, &CTarvexDlg::OnLdLonely},
    {IDC_LD_RANDOM, &CTarvexDlg::OnLdPosRandom},
    {IDC_LD_SPECIFY, &CTarvexDlg::OnLdPosSpecify},
    {IDC_MD_RANDOM, &CTarvexDlg::OnMdPosRandom},
    {IDC_MD_SPECIFY, &CTarvexDlg::OnMdPosSpecify},
    {IDC_DIRECT, &CTarvexDlg::OnPenetranceDirect},
    {IDC_CALCULATE, &CTarvexDlg::OnPenetranceCalculate},
    {IDC_K_WAY, &CTarvexDlg::OnKWaySelChange},
}};

CTarvexDlg::CTarvexDlg(QWidget* parent)
    : DialogWindow(IDD, parent), m_hIcon(LoadIcon(IDR_MAINFRAME)),
      m_sink(std::make_unique<NavigationSink>(*this)), m_chooseFile(ChoosePenetranceFile),
      m_chooseScenarioFile(ChooseScenarioFile) {
    m_progress = new QProgressBar(this);
    m_progress->setGeometry(MapDialogRect(QRect(447, 57, 123, 6)));   // under the buttons of "Navigation"
    m_progress->setRange(0, RunProgress::kSteps);
    m_progress->setTextVisible(false);
    m_progress->hide();
    OpenHelpOnF1Everywhere();
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this,
            [this] { OnSysCommand(IDM_SAVESCENARIO, 0); });
    ConnectMessageMap();
}

CTarvexDlg::~CTarvexDlg() = default;

void CTarvexDlg::ConnectMessageMap() {
    for (const Route& route : kMessageMap) {
        const auto command = [this, handler = route.handler] { Command(handler); };
        QWidget* control = GetDlgItem(route.id);
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            connect(button, &QAbstractButton::clicked, this, command);
        else if (auto* combo = qobject_cast<QComboBox*>(control))
            connect(combo, &QComboBox::activated, this, command);
    }
}

// An error raised during a command ends it; its text goes to a message box and
// the dialog stays open with what was done so far.
void CTarvexDlg::Command(void (CTarvexDlg::*handler)()) {
    try {
        (this->*handler)();
    } catch (const std::bad_alloc&) {
        MessageBox(QString::fromUtf8(OutOfMemoryError().what()));
    } catch (const std::exception& error) {
        MessageBox(QString::fromUtf8(error.what()));
    }
}

void CTarvexDlg::DoDataExchange(DataExchange& dx) {
    DialogWindow::DoDataExchange(dx);
    dx.Text(IDC_CASES, m_caseCount);
    dx.MinMax(m_caseCount, Limits::kIndividuals);
    dx.Text(IDC_CONTROLS, m_controlCount);
    dx.MinMax(m_controlCount, Limits::kIndividuals);
    dx.Text(IDC_MAF_LOW, m_mafLow);
    dx.MinMax(m_mafLow, Limits::kBackgroundMaf);
    dx.Text(IDC_MAF_HIGH, m_mafHigh);
    dx.MinMax(m_mafHigh, Limits::kBackgroundMaf);
    dx.Text(IDC_SNPS, m_snpCount);
    dx.MinMax(m_snpCount, Limits::kSnps);
    dx.Text(IDC_FILE_NAME, m_fileName);
    dx.MaxChars(m_fileName, Limits::kFileNameChars);
    dx.Radio(IDC_LONELY, m_ldMode);
    dx.Radio(IDC_LD_RANDOM, m_ldPosMode);
    dx.Radio(IDC_MD_RANDOM, m_mdPosMode);
    dx.Radio(IDC_DIRECT, m_penetranceMode);
    dx.Control(IDC_LD_MAF1, m_editLdMaf1);
    dx.Control(IDC_LD_POS1, m_editLdPos1);
    dx.Control(IDC_LD_POS2, m_editLdPos2);
    dx.Control(IDC_MD_POS1, m_editMdPos1);
    dx.Control(IDC_MD_POS2, m_editMdPos2);
    dx.Control(IDC_MD_POS3, m_editMdPos3);
    dx.Control(IDC_MD_POS4, m_editMdPos4);
    dx.Control(IDC_MES, m_editMes);
    dx.Control(IDC_PREVALENCE, m_editPrevalence);
    dx.Text(IDC_PENETRANCE_FILE, m_penetranceFile);
    dx.Control(IDC_K_WAY, m_comboKWay);
    dx.Control(IDC_MODEL, m_comboModel);
    dx.Control(IDC_MD_MAF1, m_editMdMaf1);
    dx.Control(IDC_MD_MAF2, m_editMdMaf2);
    dx.Control(IDC_MD_MAF3, m_editMdMaf3);
    dx.Control(IDC_MD_MAF4, m_editMdMaf4);
    dx.Control(IDC_OPEN, m_btnOpen);
    dx.Control(IDC_NAV_LIST, m_navList);
    dx.Text(IDC_LD_MAF1, m_ldMaf1);
    dx.Text(IDC_LD_MAF2, m_ldMaf2);
    dx.Text(IDC_LD_R2, m_ldR2);
    dx.Text(IDC_LD_POS1, m_ldPos1);
    dx.Text(IDC_LD_POS2, m_ldPos2);
    const std::array<int, 4> mafIds = {IDC_MD_MAF1, IDC_MD_MAF2, IDC_MD_MAF3, IDC_MD_MAF4};
    const std::array<int, 4> positionIds = {IDC_MD_POS1, IDC_MD_POS2, IDC_MD_POS3, IDC_MD_POS4};
    for (std::size_t i = 0; i < 4; ++i) dx.Text(mafIds[i], m_mdMaf[i]);
    for (std::size_t i = 0; i < 4; ++i) dx.Text(positionIds[i], m_mdPos[i]);
}

bool CTarvexDlg::OnInitDialog() {
    DialogWindow::OnInitDialog();   // shows the zeros of construction

    GetSystemMenu()->addAction(QStringLiteral("&Save scenario…\tCtrl+S"))->setData(IDM_SAVESCENARIO);
    const QString aboutMenu = LoadString(IDS_ABOUTBOX);
    if (!aboutMenu.isEmpty()) {
        GetSystemMenu()->addSeparator();
        GetSystemMenu()->addAction(aboutMenu)->setData(IDM_ABOUTBOX);
    }
    setWindowIcon(m_hIcon);
    UpdateData(true);
    SetBannerFont();

    SetReadOnly(m_editLdPos1, true);
    SetReadOnly(m_editLdPos2, true);
    OpenFirst(MdPositionFields(), 0);   // model "Random"
    SetReadOnly(m_editMes, true);       // "Direct"
    SetReadOnly(m_editPrevalence, true);
    m_comboModel->hide();
    OpenFirst(MdMafFields(), 0);
    for (const char* item : {"1-way", "2-way", "3-way", "4-way", "select..."}) AddString(m_comboKWay, item);
    for (const char* item : {"Model 1", "Model 2", "Model 3", "Model 4", "select..."}) AddString(m_comboModel, item);
    m_comboKWay->setCurrentIndex(m_comboKWay->count() - 1);
    m_comboModel->setCurrentIndex(m_comboModel->count() - 1);
    DlgItem<QPushButton>(IDC_CHECK)->setEnabled(false);   // "Check" waits for "Open"
    GetDlgItem(IDC_HELP)->setToolTip(QStringLiteral("F1 opens the help"));

    ApplyDialogDefaults();
    UpdateData(false);
    return true;
}

void CTarvexDlg::SetBannerFont() {
    // The face asked for, "Time New Roman", exists nowhere: the font mapper then
    // takes the Swiss family's face, bold. Height 25 is the character cell and
    // width 10 the average character width.
    QFont font;
    font.setFamilies({QStringLiteral("Time New Roman"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(25);
    font.setPixelSize(qRound(25.0 * 25 / QFontMetrics(font).height()));
    font.setStretch(qRound(100.0 * 10 / QFontMetrics(font).averageCharWidth()));
    GetDlgItem(IDC_BANNER)->setFont(font);
}

void CTarvexDlg::OnSysCommand(quint32 id, qintptr param) {
    if ((id & 0xFFFF) >= IDM_ABOUTBOX && (id & 0xFFFF) <= IDM_ABOUTBOX + 15) {
        CAboutDlg dlgAbout(this);
        dlgAbout.exec();
    } else if ((id & 0xFFFF) == IDM_SAVESCENARIO) {
        Command(&CTarvexDlg::OnSaveScenario);
    } else {
        DialogWindow::OnSysCommand(id, param);
    }
}

void CTarvexDlg::paintEvent(QPaintEvent* event) {
    OnPaint(event);
}

// Minimized, the window shows its icon in the middle of the client area.
void CTarvexDlg::OnPaint(QPaintEvent* event) {
    if (!isMinimized()) {
        DialogWindow::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const int side = style()->pixelMetric(QStyle::PM_LargeIconSize);
    m_hIcon.paint(&painter, (width() - side + 1) / 2, (height() - side + 1) / 2, side, side);
}

void CTarvexDlg::closeEvent(QCloseEvent* event) {
    if (m_running) {
        m_closePending = true;
        event->ignore();
        return;
    }
    DialogWindow::closeEvent(event);
}

void CTarvexDlg::OnSimulate() {
    UpdateData(true);
    RunProgress progress(*this);
    RunContext context(*m_sink, m_clock);
    context.writeBack = [this] { UpdateData(false); };
    context.progress = [&progress](std::int64_t done, std::int64_t total) { progress(done, total); };
    SimulateMembers(*this, context);
}

void CTarvexDlg::OnAddLdModel() {
    UpdateData(true);
    AddLdModel(*this, *m_sink, m_ticks);
}

void CTarvexDlg::OnOpenPenetranceFile() {
    UpdateData(true);
    if (const std::optional<QString> path = m_chooseFile(this)) m_penetranceFile = path->toStdString();
    UpdateData(false);
    DlgItem<QPushButton>(IDC_CHECK)->setEnabled(true);
}

void CTarvexDlg::OnCheckPenetranceFile() {
    UpdateData(true);
    CheckPenetranceFile(*this, *m_sink);
}

void CTarvexDlg::OnAddMdModel() {
    UpdateData(true);
    if (AddMdModel(*this, *m_sink, m_ticks) != EntryOutcome::Rejected) UpdateData(false);
}

void CTarvexDlg::OnHelpButton() {
    AppendLine(QStringLiteral("Help Button!  waiting......"));   // two blanks after "!", as users know it
}

// A line of the navigation list, whole: a line wider than the list scrolls
// sideways, and its tooltip shows it all at once.
void CTarvexDlg::AppendLine(const QString& line) {
    auto* item = new QListWidgetItem(line);
    item->setToolTip(line);
    m_navList->addItem(item);
}

// Writes the scenario with which the command line makes the data set that the
// next "Simulation" would make: the fields as they are read back now, the
// registered models, the generator's state and the MAFs drawn so far.
void CTarvexDlg::OnSaveScenario() {
    if (!UpdateData(true)) return;   // the prompt has said what is wrong
    const std::optional<QString> path = m_chooseScenarioFile(this);
    if (!path) return;
    const std::string text = scenario::WriteScenario(scenario::SavedScenario(*this));
    QSaveFile file(*path);
    if (file.open(QIODevice::WriteOnly) && file.write(text.data(), static_cast<qint64>(text.size())) ==
                                               static_cast<qint64>(text.size()) && file.commit()) {
        AppendLine(QStringLiteral("Scenario saved: %1").arg(*path));
    } else {
        AppendLine(QStringLiteral("Scenario not saved: %1: %2").arg(*path, file.errorString()));
    }
}

template <class Effects>
void CTarvexDlg::RadioFrame(const std::int32_t& member, std::int32_t value, Effects effects) {
    UpdateData(true);
    if (member == value) effects();
    UpdateData(false);
}

void CTarvexDlg::OnLdJointly() {
    RadioFrame(m_ldMode, 1, [this] {
        SetReadOnly(m_editLdMaf1, true);
        m_ldPosMode = 1;
        SetReadOnly(m_editLdPos1, false);
        SetReadOnly(m_editLdPos2, false);
    });
}

void CTarvexDlg::OnLdLonely() {
    RadioFrame(m_ldMode, 0, [this] { SetReadOnly(m_editLdMaf1, false); });
}

void CTarvexDlg::OnLdPosRandom() {
    RadioFrame(m_ldPosMode, 0, [this] {
        SetReadOnly(m_editLdPos1, true);
        SetReadOnly(m_editLdPos2, true);
        m_ldMode = 0;
        SetReadOnly(m_editLdMaf1, false);
    });
}

void CTarvexDlg::OnLdPosSpecify() {
    RadioFrame(m_ldPosMode, 1, [this] {
        SetReadOnly(m_editLdPos1, false);
        SetReadOnly(m_editLdPos2, false);
    });
}

void CTarvexDlg::OnMdPosRandom() {
    RadioFrame(m_mdPosMode, 0, [this] { OpenFirst(MdPositionFields(), 0); });
}

// Opens the positions of the chosen order; "select..." or no choice changes nothing.
void CTarvexDlg::OnMdPosSpecify() {
    RadioFrame(m_mdPosMode, 1, [this] {
        const int selection = m_comboKWay->currentIndex();
        if (selection >= 0 && selection <= 3) OpenFirst(MdPositionFields(), selection + 1);
    });
}

void CTarvexDlg::OnPenetranceDirect() {
    RadioFrame(m_penetranceMode, 0, [this] { ShowPenetranceSource(false); });
}

void CTarvexDlg::OnPenetranceCalculate() {
    RadioFrame(m_penetranceMode, 1, [this] { ShowPenetranceSource(true); });
}

// "Direct" offers "Open"; "Calculate" offers the "Model" list with "MES:" and "Prevalence:".
void CTarvexDlg::ShowPenetranceSource(bool calculate) {
    SetReadOnly(m_editMes, !calculate);
    SetReadOnly(m_editPrevalence, !calculate);
    m_comboModel->setVisible(calculate);
    m_btnOpen->setVisible(!calculate);
}

// A k-way choice opens the first k MAF fields, and in "specify" mode the first
// k positions; "select..." opens none.
void CTarvexDlg::OnKWaySelChange() {
    UpdateData(true);
    const int selection = m_comboKWay->currentIndex();
    if (selection >= 0 && selection <= 4) {
        const int open = selection == 4 ? 0 : selection + 1;
        OpenFirst(MdMafFields(), open);
        if (m_mdPosMode == 1) OpenFirst(MdPositionFields(), open);
    }
    m_kWaySel = selection;
    UpdateData(false);
}

std::array<QLineEdit*, 4> CTarvexDlg::MdMafFields() const {
    return {m_editMdMaf1, m_editMdMaf2, m_editMdMaf3, m_editMdMaf4};
}

std::array<QLineEdit*, 4> CTarvexDlg::MdPositionFields() const {
    return {m_editMdPos1, m_editMdPos2, m_editMdPos3, m_editMdPos4};
}

}  // namespace tarvex::app
