#include "DialogLayout.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace tarvex::app {

namespace {

const QString kResources = QStringLiteral(":/res/");

QJsonObject Resources() {
    static const QJsonObject root = [] {
        QFile file(kResources + QStringLiteral("templates.json"));
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("templates.json is not built in");
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return root;
}

QStringList Strings(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& item : value.toArray()) list << item.toString();
    return list;
}

QRect Rect(const QJsonValue& value) {
    const QJsonArray r = value.toArray();
    return {r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()};
}

ControlLayout Control(const QJsonObject& c) {
    return {c.value("id").toInt(-1), c.value("kind").toString(), c.value("text").toString(),
            c.value("frame").toString(), Rect(c.value("rect")), Strings(c.value("style"))};
}

}  // namespace

DialogLayout LoadDialogLayout(int id) {
    const QJsonObject d = Resources().value("dialogs").toObject().value(QString::number(id)).toObject();
    if (d.isEmpty()) throw std::runtime_error("no dialog template " + std::to_string(id));
    DialogLayout t;
    t.id = id;
    t.caption = d.value("caption").toString();
    const QJsonArray size = d.value("size").toArray();
    t.size = {size[0].toInt(), size[1].toInt()};
    const QJsonObject font = d.value("font").toObject();
    t.fontFaces = QStringList{font.value("face").toString()} + Strings(font.value("nearest"));
    t.fontPoints = font.value("points").toInt();
    t.exStyle = Strings(d.value("exstyle"));
    for (const QJsonValue& c : d.value("controls").toArray()) t.controls << Control(c.toObject());
    return t;
}

QString LoadString(int id) {
    return Resources().value("strings").toObject().value(QString::number(id)).toString();
}

QIcon LoadIcon(int id) {
    const QString file = Resources().value("icons").toObject().value(QString::number(id)).toString();
    return file.isEmpty() ? QIcon() : QIcon(kResources + file);
}

}  // namespace tarvex::app
