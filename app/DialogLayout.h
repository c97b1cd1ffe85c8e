#pragma once
// The program's resources: dialog templates, the string table and the icon,
// kept as data in res/ and compiled into the program. A DialogLayout is the
// data of one template; DialogWindow is the live dialog built from it.
#include <QIcon>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tarvex::app {

struct ControlLayout {
    int id = -1;            // -1: a static control nobody addresses
    QString kind;           // radio, push, edit, combo, label, group, list, icon
    QString text;
    QString frame;          // the group box the control sits in, for the reader
    QRect rect;             // dialog units
    QStringList style;

    bool has(const char* fact) const { return style.contains(QLatin1String(fact)); }
};

struct DialogLayout {
    int id = 0;
    QString caption;
    QSize size;             // client area, dialog units
    QStringList fontFaces;  // the requested face first, then the nearest installed ones
    int fontPoints = 0;
    QStringList exStyle;
    QList<ControlLayout> controls;
};

// Throws std::runtime_error if the resource is missing: a build fault, not a user's.
DialogLayout LoadDialogLayout(int id);

// The string of the table, or an empty text if there is none.
QString LoadString(int id);

QIcon LoadIcon(int id);

}  // namespace tarvex::app
