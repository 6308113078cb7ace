#pragma once

#include "core/library_binder.h"
#include "core/program_folder.h"
#include "core/prompter.h"
#include "core/work_tree.h"

class QWidget;

namespace kelvarro {

// The services every page is handed; the window owns them.
struct AppContext {
    Prompter& prompter;
    const ProgramFolder& programFolder;
    WorkTree& workTree;
    JobList& jobList;
    LibraryBinder& binder;
    // The main window, which jobs disable while they run. Set by the window.
    QWidget* mainWindow = nullptr;
};

}  // namespace kelvarro
