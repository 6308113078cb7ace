#pragma once

#include <QKeyEvent>
#include <QString>
#include <QTest>
#include <QWidget>

namespace kelvarro::testing {

// Types text as a keyboard or input method would, one character (code point)
// a key event; QTest::keyClicks knows only the keys of a Latin keyboard.
inline void typeText(QWidget* widget, const QString& text) {
    for (const char32_t character : text.toUcs4()) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString::fromUcs4(&character, 1),
                            Qt::NoModifier);
    }
}

}  // namespace kelvarro::testing
