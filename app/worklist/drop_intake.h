#pragma once

#include "core/app_context.h"

#include <QObject>
#include <QStringList>

#include <functional>

namespace kelvarro {

class ImageLibrary;
class UnzipLibrary;

// A drop replaces the work tree; files added by dialog or paste join it.
enum class IntakeMode { Replace, Add };

// Takes the items of a drop (or an addition) into the work tree, each sorted
// into its category; a path the tree already lists is not listed twice.
// Offers to unpack each archive (a ".zip", ".lzh", ".7z", ".tar.gz"... item,
// by its extension in any case: see archiveKind) into the Compress folder. An unpack runs
// as a job with a progress window (解凍中・・・) whose 中止 button or Esc
// stops it; the items after it wait for its end.
class DropIntake : public QObject {
public:
    DropIntake(AppContext& context, ImageLibrary& images, UnzipLibrary& unzip);

    // then runs once every item is in, or when a failure ends the drop.
    void intake(const QStringList& paths, std::function<void()> then = {},
                IntakeMode mode = IntakeMode::Replace);

private:
    // Takes in the waiting items until an unpack job starts or none is left.
    void takeInRest();
    void finish();
    // True when an unpack job started; it goes on with the rest at its end.
    bool offerUnpack(const QString& archive);
    void reportUnpack(int32_t result, const QString& reason, const QString& destination);

    AppContext& m_context;
    ImageLibrary& m_images;
    UnzipLibrary& m_unzip;
    QStringList m_waiting;
    std::function<void()> m_then;
};

}  // namespace kelvarro
