#pragma once

#include "core/app_context.h"
#include "support/fake_prompter.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace kelvarro::testing {

// The services of one window over a fresh temporary program folder, with
// nothing remembered from an earlier test.
struct AppFixture {
    AppFixture() { QSettings().clear(); }

    QTemporaryDir dir;
    FakePrompter prompter;
    ProgramFolder programFolder{dir.path()};
    WorkTree workTree;
    JobList jobList{workTree};
    LibraryBinder binder{dir.path()};
    AppContext context{prompter, programFolder, workTree, jobList, binder};
};

}  // namespace kelvarro::testing
