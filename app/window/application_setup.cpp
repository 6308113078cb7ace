/*
 * Sets the application's identity, its Japanese standard-button texts and a font with Japanese
 * glyphs, and can install a probe that times the window's first paint. The probe is an
 * application-wide event filter parented to the window it watches, so it lives as long as that
 * window. It reacts once, to the first Paint event of a widget inside that window: it prints the
 * time to standard output and then queues the window's close.
 */
#include "application_setup.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace kelvarro {

void setUpApplication(QApplication& app) {
    // Remembered settings live in ~/.config/Kelvarro/Kelvarro.conf.
    QApplication::setOrganizationName(QStringLiteral("Kelvarro"));
    QApplication::setApplicationName(QStringLiteral("Kelvarro"));
    QApplication::setApplicationVersion(QStringLiteral("0.70"));
    QApplication::setDesktopFileName(QStringLiteral("kelvarro"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kelvarro/kelvarro.svg")));

    // The translator is parented to the application, so it lives as long as the application. If
    // the ja_JP qtbase catalogue is missing from Qt's translations folder, nothing is installed
    // and the standard texts stay as they are.
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    }

    // The first installed family wins. The current point size is carried over so only the family
    // changes; with none of the three installed, the default font stays.
    for (const char* family : {"Noto Sans CJK JP", "Noto Sans JP", "IPAGothic"}) {
        const QString name = QString::fromLatin1(family);
        if (QFontDatabase::hasFamily(name)) {
            QFont font(name);
            font.setPointSize(QApplication::font().pointSize());
            QApplication::setFont(font);
            break;
        }
    }
}

namespace {

class FirstPaintProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* painted = qobject_cast<QWidget*>(watched);
        auto* window = qobject_cast<QWidget*>(parent());
        // m_seen limits the report to a single paint. window() compares the painted widget's
        // top-level with the probed window, so paints in other top-level windows are ignored.
        if (event->type() == QEvent::Paint && !m_seen && painted != nullptr &&
            painted->window() == window) {
            m_seen = true;
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf("first-paint %lld\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            // The close is queued with zero delay, so it runs after the current paint event rather
            // than inside it.
            QTimer::singleShot(0, window, &QWidget::close);
        }
        // The filter always returns false, so every event still reaches its target; the probe only
        // watches.
        return false;
    }

private:
    bool m_seen = false;
};

}  // namespace

void installFirstPaintProbe(QWidget& window) {
    // An unset or empty variable leaves the probe out.
    if (qEnvironmentVariableIsEmpty("KELVARRO_REPORT_FIRST_PAINT")) {
        return;
    }
    // The window's own surface is covered by its pages: the first paint of
    // anything in it counts.
    qApp->installEventFilter(new FirstPaintProbe(&window));
}

}  // namespace kelvarro
