/*
 * Binds the thirteen functions of libimgctl.so by their exported names, and can resolve them all
 * up front.
 */
#include "image_library.h"

namespace kelvarro {

namespace {
const QString kLibrary = QStringLiteral("libimgctl.so");
}

ImgctlLibrary::ImgctlLibrary(LibraryBinder& binder)
    : m_toDib(binder.library(kLibrary), "ToDIB"),
      m_isImageFile(binder.library(kLibrary), "IsImageFile"),
      m_isRle(binder.library(kLibrary), "IsRLE"),
      m_rleToDib(binder.library(kLibrary), "RLEtoDIB"),
      m_dibTo8Bit(binder.library(kLibrary), "DIBto8Bit"),
      m_dibToRle(binder.library(kLibrary), "DIBtoRLE"),
      m_dibToBmp(binder.library(kLibrary), "DIBtoBMP"),
      m_dibToJpg(binder.library(kLibrary), "DIBtoJPG"),
      m_dibToPng(binder.library(kLibrary), "DIBtoPNG"),
      m_dibToWebp(binder.library(kLibrary), "DIBtoWEBP"),
      m_dibToAvif(binder.library(kLibrary), "DIBtoAVIF"),
      m_dibDeferSync(binder.library(kLibrary), "DIBDeferSync"),
      m_deleteDib(binder.library(kLibrary), "DeleteDIB") {}

// Resolving goes in declaration order, and per the header a missing symbol throws BindError here;
// call this before a job leaves the GUI thread.
void ImgctlLibrary::bindAll() {
    m_toDib.resolved();
    m_isImageFile.resolved();
    m_isRle.resolved();
    m_rleToDib.resolved();
    m_dibTo8Bit.resolved();
    m_dibToRle.resolved();
    m_dibToBmp.resolved();
    m_dibToJpg.resolved();
    m_dibToPng.resolved();
    m_dibToWebp.resolved();
    m_dibToAvif.resolved();
    m_dibDeferSync.resolved();
    m_deleteDib.resolved();
}

}  // namespace kelvarro
