/*
 * Turns the JSON descriptions of dialogs into live Qt widgets. The descriptions are parsed once,
 * at the first lookup, into a map that stays unchanged afterwards. A dialog's constructor calls
 * BuildDialogFromTemplate, which scales the dialog units with the metrics of the template's font
 * and creates the controls as direct children. Controls with an id get an object name, and
 * DialogControl later finds them by that name.
 */
#include "DialogTemplate.h"

#include "Resources.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>

namespace {

QMap<int, DialogTemplate> ParseTemplates()
{
    // The ":/" path is served by Qt's resource system, so the resources are loaded before the file
    // is opened.
    LoadResources();
    QMap<int, DialogTemplate> result;
    QFile file(QStringLiteral(":/browser/dialogs.json"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // Malformed JSON or a missing key gives an empty array here, so the result is an empty map
    // rather than an error.
    const QJsonArray dialogs = QJsonDocument::fromJson(file.readAll()).object()
                                   .value(QStringLiteral("dialogs")).toArray();
    for (const QJsonValue &value : dialogs) {
        const QJsonObject obj = value.toObject();
        DialogTemplate tmpl;
        tmpl.id = obj.value(QStringLiteral("id")).toInt();
        tmpl.caption = obj.value(QStringLiteral("caption")).toString();
        tmpl.width = obj.value(QStringLiteral("width")).toInt();
        tmpl.height = obj.value(QStringLiteral("height")).toInt();
        tmpl.fontName = obj.value(QStringLiteral("font")).toString();
        tmpl.pointSize = obj.value(QStringLiteral("pointSize")).toInt(8);
        const QJsonArray controls = obj.value(QStringLiteral("controls")).toArray();
        for (const QJsonValue &cv : controls) {
            const QJsonObject c = cv.toObject();
            ControlTemplate ctl;
            ctl.type = c.value(QStringLiteral("type")).toString();
            // A control without an id gets -1 and stays unnamed when it is built.
            ctl.id = c.value(QStringLiteral("id")).toInt(-1);
            ctl.text = c.value(QStringLiteral("text")).toString();
            ctl.units = QRect(c.value(QStringLiteral("x")).toInt(), c.value(QStringLiteral("y")).toInt(),
                              c.value(QStringLiteral("w")).toInt(), c.value(QStringLiteral("h")).toInt());
            for (const QJsonValue &s : c.value(QStringLiteral("style")).toArray())
                ctl.style << s.toString();
            tmpl.controls.push_back(ctl);
        }
        // If an id occurs twice, the later template replaces the earlier one.
        result.insert(tmpl.id, tmpl);
    }
    return result;
}

const QMap<int, DialogTemplate> &Templates()
{
    // Initialised at the first call and kept until the program ends. An empty result from a failed
    // load is kept as well; there is no second attempt.
    static const QMap<int, DialogTemplate> templates = ParseTemplates();
    return templates;
}

} // namespace

const DialogTemplate *FindDialogTemplate(int id)
{
    auto it = Templates().constFind(id);
    // Points into the static map, which is never changed after parsing, so callers may hold the
    // pointer but must not delete it.
    return it == Templates().constEnd() ? nullptr : &it.value();
}

QFont DialogFont(const DialogTemplate &tmpl)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (tmpl.fontName != QLatin1String("MS Sans Serif") && !tmpl.fontName.isEmpty())
        font.setFamily(tmpl.fontName);
    font.setPointSize(tmpl.pointSize > 0 ? tmpl.pointSize : 8);
    return font;
}

QRect DialogUnitsToPixels(const QFontMetrics &metrics, const QRect &units)
{
    const int cx = metrics.averageCharWidth();
    const int cy = metrics.height();
    // Multiplies before dividing so that small units are not lost. The division drops the
    // fraction: 50 units at an average character width of 7 give 350 / 4 = 87 pixels.
    return QRect(units.x() * cx / 4, units.y() * cy / 8,
                 units.width() * cx / 4, units.height() * cy / 8);
}

bool BuildDialogFromTemplate(QDialog *dialog, int templateId)
{
    // The lookup comes before any change, so a dialog with an unknown id is left as it was.
    const DialogTemplate *tmpl = FindDialogTemplate(templateId);
    if (!tmpl)
        return false;
    const QFont font = DialogFont(*tmpl);
    // The metrics come from the same font the dialog is given, so that the control sizes match the
    // text drawn in them.
    const QFontMetrics metrics(font);
    dialog->setFont(font);
    dialog->setWindowTitle(tmpl->caption);
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                           | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setFixedSize(DialogUnitsToPixels(metrics, QRect(0, 0, tmpl->width, tmpl->height)).size());

    QWidget *previous = nullptr;
    QWidget *first = nullptr;
    for (const ControlTemplate &ctl : tmpl->controls) {
        QWidget *widget = nullptr;
        if (ctl.type == QLatin1String("static")) {
            auto *label = new QLabel(ctl.text, dialog);
            // QLabel would otherwise guess the format; names and paths put in later must appear
            // literally even when they look like markup.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment((ctl.style.contains(QStringLiteral("center")) ? Qt::AlignHCenter : Qt::AlignLeft)
                                | Qt::AlignTop);
            widget = label;
        } else if (ctl.type == QLatin1String("icon")) {
            auto *label = new QLabel(dialog);
            widget = label;
        } else if (ctl.type == QLatin1String("etched")) {
            auto *line = new QFrame(dialog);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            widget = line;
        } else if (ctl.type == QLatin1String("edit")) {
            auto *edit = new QLineEdit(ctl.text, dialog);
            if (ctl.style.contains(QStringLiteral("password")))
                edit->setEchoMode(QLineEdit::Password);
            widget = edit;
        } else if (ctl.type == QLatin1String("button") || ctl.type == QLatin1String("defbutton")) {
            auto *button = new QPushButton(ctl.text, dialog);
            const bool isDefault = ctl.type == QLatin1String("defbutton");
            // Every push button takes Enter while it has the focus; the
            // template's default button takes it otherwise.
            button->setAutoDefault(true);
            button->setDefault(isDefault);
            // Ids 1 and 2 are tied to the slots whatever the caption says. QDialog::accept is
            // virtual, so a click runs the override of the derived dialog, with its checks.
            if (ctl.id == 1)
                QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
            else if (ctl.id == 2)
                QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::reject);
            widget = button;
        } else if (ctl.type == QLatin1String("checkbox")) {
            widget = new QCheckBox(ctl.text, dialog);
        } else if (ctl.type == QLatin1String("progress")) {
            auto *bar = new QProgressBar(dialog);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            widget = bar;
        } else {
            // An unknown type makes no widget, so the shared steps below, which dereference the
            // pointer, must be skipped.
            continue;
        }
        const QRect rect = DialogUnitsToPixels(metrics, ctl.units);
        widget->setGeometry(rect);
        if (ctl.type == QLatin1String("icon")) {
            auto *label = static_cast<QLabel *>(widget);
            // The picture is chosen by the control's pixel size, so this waits until the rectangle
            // is known.
            label->setPixmap(ProgramIcon().pixmap(rect.size()));
        }
        // The name is the only link between an id and its widget. CPropertiesDlg::FitLabels also
        // relies on captions without an id having an empty name.
        if (ctl.id != -1)
            widget->setObjectName(QStringLiteral("id%1").arg(ctl.id));
        // Only widgets that can take the focus join the tab chain. For a static, an edit and a
        // button, the edit becomes first and the button follows it; the static is passed over.
        if (widget->focusPolicy() != Qt::NoFocus) {
            if (previous)
                QWidget::setTabOrder(previous, widget);
            else
                first = widget;
            previous = widget;
        }
    }
    // A starting focus only; a dialog may choose another when it is shown, as CConnectDlg does.
    if (first)
        first->setFocus();
    return true;
}

QWidget *DialogControl(const QWidget *dialog, int id)
{
    // Searches direct children only, so the parts inside a compound widget are never matched. The
    // result may be null or of another class, which is why callers use qobject_cast.
    return dialog->findChild<QWidget *>(QStringLiteral("id%1").arg(id), Qt::FindDirectChildrenOnly);
}
