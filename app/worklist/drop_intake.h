#pragma once

#include "core/app_context.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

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
// stops it; the items after it wait for its end. The offer can first show
// the archive's entries (内容を表示), read as a job, then asks again. An
// archive with encrypted entries asks for the password in the masked box
// until it opens or the box is cancelled; the library forgets it after each
// try and the program wipes its copy.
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
    // True when a job started (an unpack or a listing); it goes on at its end.
    bool offerUnpack(const QString& archive);
    // offerUnpack from the end of a listing, then the rest of the drop.
    void offerAgain(const QString& archive);
    void listContents(const QString& archive);
    // password may be null (the first try).
    void startUnpack(const QString& archive, const QString& destination,
                     std::shared_ptr<QByteArray> password);
    // Asks for the password and unpacks again; false when the box was
    // cancelled (or the library takes no password), after telling why.
    bool retryWithPassword(const QString& archive, const QString& destination, bool wasWrong);
    void reportUnpack(int32_t result, const QString& reason, const QString& destination);

    AppContext& m_context;
    ImageLibrary& m_images;
    UnzipLibrary& m_unzip;
    QStringList m_waiting;
    // Whether the archive being unpacked made its destination folder: a
    // cancelled password leaves it as it found it.
    bool m_destinationExisted = false;
    std::function<void()> m_then;
};

}  // namespace kelvarro
