#include "FileChooser.h"

#include <QFileDialog>
#include <QSettings>

namespace tarvex::app {

namespace {

// Qt's file dialog keeps its history and last folder in the user's settings
// when it closes. The program keeps no settings: they are sent to a folder that
// cannot be made, so the dialog reads none and every write comes to nothing.
void KeepNoSettings() {
    static const bool once = [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
        return true;
    }();
    (void)once;
}

}  // namespace

std::optional<QString> ChooseFile(QWidget* owner, FileUse use) {
    KeepNoSettings();
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);   // a desktop's own dialog keeps a list of recent files
    if (use == FileUse::OpenPenetrance) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);   // the chosen file need not exist
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        dialog.setNameFilter(QStringLiteral("*txt"));
        dialog.selectFile(QStringLiteral("*.txt"));
    } else {
        dialog.setWindowTitle(QStringLiteral("Save scenario"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("toml"));
        dialog.setNameFilter(QStringLiteral("*.toml"));
        dialog.selectFile(QStringLiteral("scenario.toml"));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace tarvex::app
