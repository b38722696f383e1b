// Dialog templates of the resource set (resources/dialogs.json) and the
// builder that makes a dialog's controls from one. Positions and sizes in a
// template are dialog units: x pixels = x units * average character width / 4,
// y pixels = y units * character height / 8, from the dialog font's metrics.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

class QDialog;
class QFontMetrics;
class QWidget;

struct ControlTemplate {
    QString type;    // "static", "edit", "button", "defbutton", "progress", "icon",
                     // "etched" (a sunken horizontal line)
    int id = -1;     // -1: a control nobody addresses
    QString text;
    QRect units;     // x, y, width, height in dialog units
    QStringList style;  // "center", "autohscroll", "password"
};

struct DialogTemplate {
    int id = 0;
    QString caption;
    int width = 0;   // dialog units
    int height = 0;
    QString fontName;
    int pointSize = 8;
    QVector<ControlTemplate> controls;  // in tab order
};

// The template with this id, or null.
const DialogTemplate *FindDialogTemplate(int id);

// The font a template names. "MS Sans Serif" is the desktop's default sans
// font here, at the template's point size.
QFont DialogFont(const DialogTemplate &tmpl);

// Dialog units to pixels with the given font metrics.
QRect DialogUnitsToPixels(const QFontMetrics &metrics, const QRect &units);

// Gives the dialog the template's caption, font, fixed size and controls.
// Each control with an id is named "id<number>" (id1005). Button 1 accepts
// and button 2 rejects the dialog. False when there is no such template.
bool BuildDialogFromTemplate(QDialog *dialog, int templateId);

// The control with that id in a dialog built from a template, or null.
QWidget *DialogControl(const QWidget *dialog, int id);
