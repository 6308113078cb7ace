#pragma once

#include <QString>
#include <QStringList>

namespace kelvarro::cli {

enum class Language { English, Japanese };

// Japanese when the first of LC_ALL, LC_MESSAGES and LANG that is set names
// a ja locale ("ja", "ja_JP.UTF-8"), as the C library picks the message
// locale; English otherwise.
Language languageFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang);
Language languageOfProcess();

// Every text the command line prints, in one table. Placeholders are %1, %2.
enum class Msg {
    Usage,
    UsageHint,
    NoForm,
    UnknownForm,
    UnknownOption,
    MissingValue,
    RepeatedOption,
    MissingOption,
    BadValue,
    NotAvailableYet,
    OptionNotAvailableYet,
    OptionNotForFormat,
    NoInputs,
    OneInputOnly,
    BitrateAccepted,
    OutputFolderMissing,
    PasswordUnreadable,
    PasswordEmpty,
    NoSuchFile,
    NotRegularFile,
    NotAnImage,
    ConversionFailed,
    OutputExists,
    SameOutputEarlier,
    PublishFailed,
    StagingFailed,
    NonUtf8Name,
    BitrateOrQuality,
    EncodeFailed,
    TranscodeFailed,
    CannotPass,
    ArchiveFailed,
    UnpackFailed,
    ListFailed,
    LockFailed,
    UnlockUnavailable,
    UnlockFailed,
    LibraryMissing,
    TagsFailed,
    NoCpuid,
    ListFileFailed,
    ArchivePasswordEmpty,
    PasswordRequired,
    WrongPassword,
    NoPasswordSupport,
};

QString message(Language language, Msg id);
// The text with %1, %2... replaced by values in one pass, so a value holding
// "%1" stays as it is. Values are used as given: callers escape names.
QString message(Language language, Msg id, const QStringList& values);

}  // namespace kelvarro::cli
