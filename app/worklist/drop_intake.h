#pragma once

#include "core/app_context.h"

#include <QStringList>

namespace kelvarro {

class ImageLibrary;
class UnzipLibrary;

// Replaces the work tree with the items of a drop, each sorted into its
// category; offers to unpack each ".zip" item into the Compress folder.
class DropIntake {
public:
    DropIntake(AppContext& context, ImageLibrary& images, UnzipLibrary& unzip);

    void intake(const QStringList& paths);

private:
    void offerUnpack(const QString& archive);

    AppContext& m_context;
    ImageLibrary& m_images;
    UnzipLibrary& m_unzip;
};

}  // namespace kelvarro
