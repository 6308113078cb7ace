#pragma once

#include "core/app_context.h"

#include <QObject>
#include <QStringList>

#include <functional>

namespace kelvarro {

class ImageLibrary;
class UnzipLibrary;

// Replaces the work tree with the items of a drop, each sorted into its
// category; offers to unpack each ".zip" item into the Compress folder. An
// unpack runs as a job and the items after it wait for its end.
class DropIntake : public QObject {
public:
    DropIntake(AppContext& context, ImageLibrary& images, UnzipLibrary& unzip);

    // then runs once every item is in, or when a failure ends the drop.
    void intake(const QStringList& paths, std::function<void()> then = {});

private:
    // Takes in the waiting items until an unpack job starts or none is left.
    void takeInRest();
    void finish();
    // True when an unpack job started; it goes on with the rest at its end.
    bool offerUnpack(const QString& archive);
    void reportUnpack(int32_t result, const QString& reason);

    AppContext& m_context;
    ImageLibrary& m_images;
    UnzipLibrary& m_unzip;
    QStringList m_waiting;
    std::function<void()> m_then;
};

}  // namespace kelvarro
