/*
 * Binds each player call of VexmurLibrary to its symbol in libVexmur.so and turns the four-number
 * option array into the library's option record.
 */
#include "player_library.h"

namespace kelvarro {

namespace {
// One library name shared by all twelve bindings, so each BoundFunction asks the binder for the
// same library.
const QString kLibrary = QStringLiteral("libVexmur.so");
}

VexmurLibrary::VexmurLibrary(LibraryBinder& binder)
    : m_init(binder.library(kLibrary), "vexmur_init"),
      m_setOption(binder.library(kLibrary), "vexmur_setVexmurOption"),
      m_close(binder.library(kLibrary), "vexmur_close"),
      m_free(binder.library(kLibrary), "vexmur_free"),
      m_open(binder.library(kLibrary), "vexmur_open"),
      m_play(binder.library(kLibrary), "vexmur_play"),
      m_pause(binder.library(kLibrary), "vexmur_pause"),
      m_restart(binder.library(kLibrary), "vexmur_restart"),
      m_seek(binder.library(kLibrary), "vexmur_seek"),
      m_getState(binder.library(kLibrary), "vexmur_getState"),
      m_getFileInfo(binder.library(kLibrary), "vexmur_getFileInfo"),
      m_getCoverArt(binder.library(kLibrary), "vexmur_getCoverArt") {}

void VexmurLibrary::setOption(const std::array<int32_t, 4>& option) {
    // The array's elements fill the record's fields in order, so option[0] goes to its first
    // field. The record lives only for this call, so the pointer handed to m_setOption is valid
    // only while that call runs.
    const VexmurOption record{option[0], option[1], option[2], option[3]};
    m_setOption(&record);
}

}  // namespace kelvarro
