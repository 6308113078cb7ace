#pragma once

#include "lock_stream.h"
#include "writer_ui.h"

#include <cstddef>
#include <cstdint>

namespace zant {

// The progress window of one lock or restore run, closed however it ends.
class ProgressSession : public LockProgress {
public:
    explicit ProgressSession(WriterUi& ui) : m_ui(ui) { m_ui.progressStarted(); }
    ~ProgressSession() override { m_ui.progressFinished(); }
    void advanced(int value) override { m_ui.progressAdvanced(value); }
    bool stopRequested() const { return m_ui.stopRequested(); }

private:
    WriterUi& m_ui;
};

// A piece writer that fails, and notes why in `stopped`, once the run was
// asked to stop: the stream then ends between pieces and the unnamed output
// goes unused.
template <typename Write>
PieceWriter stoppingWriter(const ProgressSession& progress, bool& stopped, Write write) {
    return [&progress, &stopped, write](std::uint64_t offset, const std::uint8_t* data,
                                        std::size_t size) {
        if (progress.stopRequested()) {
            stopped = true;
            return false;
        }
        return write(offset, data, size);
    };
}

}  // namespace zant
