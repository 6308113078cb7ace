/*
 * Creates Qt controls with a caption and the design's object name; each helper hands the control
 * to parent, whose widget tree then owns and deletes it, and returns the raw pointer for layout
 * code.
 */
#include "widget_factory.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace kelvarro {

QLabel* makeLabel(QWidget* parent, const QString& objectName, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(objectName);
    return label;
}

QGroupBox* makeFrame(QWidget* parent, const QString& objectName, const QString& caption) {
    auto* frame = new QGroupBox(caption, parent);
    frame->setObjectName(objectName);
    return frame;
}

QPushButton* makeButton(QWidget* parent, const QString& objectName, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(objectName);
    return button;
}

// Index 3 of "Tool" gives "Tool_3".
QString arrayName(const QString& name, int index) {
    return name + QLatin1Char('_') + QString::number(index);
}

}  // namespace kelvarro
