#pragma once

#include "core/app_context.h"
#include "support/fake_prompter.h"

#include <QTemporaryDir>

#include <memory>

namespace kelvarro::testing {

// The services of one window over a fresh temporary program folder.
struct AppFixture {
    QTemporaryDir dir;
    FakePrompter prompter;
    ProgramFolder programFolder{dir.path()};
    WorkTree workTree;
    JobList jobList{workTree};
    LibraryBinder binder{dir.path()};
    AppContext context{prompter, programFolder, workTree, jobList, binder};
};

}  // namespace kelvarro::testing
