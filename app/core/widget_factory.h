#pragma once

#include <QString>

class QLabel;
class QGroupBox;
class QPushButton;
class QWidget;

namespace kelvarro {

// Small helpers that create a control with the design's object name.
QLabel* makeLabel(QWidget* parent, const QString& objectName, const QString& caption = QString());
QGroupBox* makeFrame(QWidget* parent, const QString& objectName, const QString& caption);
QPushButton* makeButton(QWidget* parent, const QString& objectName, const QString& caption);
// The name of element i of a control array: "Name_i".
QString arrayName(const QString& name, int index);

}  // namespace kelvarro
